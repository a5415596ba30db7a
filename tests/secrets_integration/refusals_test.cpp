// What the key refuses, and the exact failure text every caller shows for it. After a refusal the
// key answers the next request as usual.
#include <functional>

#include "key_fixture.hpp"
#include "quillbox/errors.hpp"

using namespace secrets_integration;
using quillbox::qb3::Kind;

namespace {

// One row of the refusal table: a label that SCOPED_TRACE shows on failure, the request to make,
// and the exact text refusal_of must return for it.
struct Refusal {
    const char* what;
    // The operation gets the simulated key as well as the app, so a case can change the touch
    // policy just before its request.
    std::function<void(qb3::SecretsApp&, sim::VirtualKey&)> operation;
    const char* text;
};

TEST_F(SecretsKeyTest, RefusalsCarryTheStatusWordAndItsName) {
    auto touch = otp(Kind::Totp, "12345678901234567890");
    touch.touch_button_required = true;
    // All cases run in order against one key and its three credentials, so a case must leave
    // nothing behind that the next one trips over; the loop below undoes the only change a case
    // makes, the touch policy.
    const Refusal cases[] = {
        {"unknown name", [](auto& app, auto&) { app.calculate(bytes("nobody"), 1); },
         "SecretsAppException(code=6a82/NotFound)"},
        {"taken name",
         [](auto& app, auto&) { app.register_credential(bytes("totp"), otp(Kind::Hotp, "x")); },
         "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)"},
        {"touch refused",
         [](auto& app, auto& key) {
             // The policy stays refused after this case; the loop sets it back to given before its
             // health check.
             key.set_touch(sim::TouchPolicy::refused());
             app.calculate(bytes("touch"), 1);
         },
         "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)"},
        {"password-safe read of a touch credential without touch",
         [](auto& app, auto& key) {
             key.set_touch(sim::TouchPolicy::refused());
             app.get_credential(bytes("touch"));
         },
         "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)"},
        {"a code from a password-only entry",
         [](auto& app, auto&) { app.calculate(bytes("mail")); },
         "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)"},
        {"wrong PIN",
         [](auto& app, auto&) { app.verify_pin_raw(SecureBytes(std::string_view("0000"))); },
         "SecretsAppException(code=6300/VerificationFailed)"},
        {"PIN too short to be chosen",
         [](auto& app, auto&) {
             // The current PIN is right, so only the new PIN's length, two characters, is what
             // gets refused.
             app.change_pin_raw(SecureBytes(std::string_view("1234")),
                                SecureBytes(std::string_view("12")));
         },
         "SecretsAppException(code=6a80/IncorrectDataParameter)"},
        {"name longer than the key stores",
         [](auto& app, auto&) {
             // A 253-character label is beyond what the key stores, so registration fails on the
             // data rather than storing a cut name.
             app.register_credential(bytes(std::string(253, 'n')), otp(Kind::Totp, "x"));
         },
         "SecretsAppException(code=6a80/IncorrectDataParameter)"},
        {"digits the key cannot give",
         [](auto& app, auto&) { app.register_credential(bytes("d"), otp(Kind::Totp, "x", 9)); },
         "SecretsAppException(code=6a80/IncorrectDataParameter)"},
        {"HMAC with SHA256",
         [](auto& app, auto&) {
             // HMAC itself is accepted with other hashes; only this pairing gives
             // FunctionNotSupported, not IncorrectDataParameter.
             app.register_credential(bytes("h"), otp(Kind::Hmac, "x", 6, qb3::Algorithm::Sha256));
         },
         "SecretsAppException(code=6a81/FunctionNotSupported)"},
        {"continuation with nothing pending",
         [](auto& app, auto&) { app.send_receive(qb3::Instruction::SendRemaining); },
         "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)"},
        {"an instruction the key does not offer",
         [](auto& app, auto&) { app.send_receive(qb3::Instruction::CalculateAll); },
         "SecretsAppException(code=6d00/InstructionNotSupportedOrInvalid)"},
    };

    // The PIN is set but never verified, so these three unprotected credentials work without it.
    plug({{"pin", "1234"}});
    app().register_credential(bytes("totp"), otp(Kind::Totp, "12345678901234567890"));
    app().register_credential(bytes("touch"), touch);
    // The mail entry has only a login and no OTP secret, which is why asking it for a code is
    // refused.
    qb3::CredentialRegistration mail;
    mail.login = bytes("me");
    app().register_credential(bytes("mail"), mail);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // refusal_of turns the thrown exception into its text, so the comparison covers both the
        // status word and its name.
        EXPECT_EQ(refusal_of([&] { c.operation(app(), key()); }), c.text);
        key().set_touch(sim::TouchPolicy::given());
        // 59 / 30 is time step 1; 287082 is the six-digit RFC 6238 SHA-1 code at time 59 for this
        // secret, so a matching code shows the key still answers normally after the refusal.
        EXPECT_EQ(to_string(app().calculate(bytes("totp"), 59 / 30).view()), "287082");
    }
}

TEST_F(SecretsKeyTest, TransportFailuresPassUnchangedAndAreLogged) {
    plug();
    // The injected code 0x7F is expected back unchanged in the CtapError, not wrapped in a
    // SecretsAppException.
    key().inject_ctap_error(0x7F);
    try {
        app().select();
        // Reached only when select did not throw.
        ADD_FAILURE();
    } catch (const CtapError& e) {
        EXPECT_EQ(e.code(), 0x7F);
    }
    ASSERT_FALSE(log().empty());
    EXPECT_TRUE(log().back().starts_with("Got exception: ")) << log().back();
    // A second SELECT succeeds, so the injected error spoils just one exchange; 4.11.0 is the
    // version the key reports when plug names none.
    EXPECT_EQ(app().select().version_str(), "4.11.0");
}

TEST_F(SecretsKeyTest, TheLogNamesRequestsButNeverTheirSecrets) {
    plug({{"pin", "pin-4711"}});
    app().verify_pin_raw(SecureBytes(std::string_view("pin-4711")));
    qb3::CredentialRegistration entry = otp(Kind::Totp, "secret-0815", 8);
    entry.login = bytes("login-1234");
    entry.password = SecureBytes(std::string_view("password-9876"));
    app().register_credential(bytes("mail"), entry);
    const std::string code = to_string(app().calculate(bytes("mail"), 59 / 30).view());
    app().get_credential(bytes("mail"));
    app().change_pin_raw(SecureBytes(std::string_view("pin-4711")),
                         SecureBytes(std::string_view("pin-0042")));

    // The lines are joined so that one find covers the whole log, across line boundaries too.
    std::string all;
    for (const auto& line : log())
        all += line + "\n";
    // These two hits show the requests were logged at all, so the absence checks below are not
    // passing on an empty log.
    EXPECT_NE(all.find("Sending Instruction.Put"), std::string::npos) << all;
    EXPECT_NE(all.find("b'mail'"), std::string::npos) << all;
    // The computed code is listed as well: an OTP answer counts as a secret just like the PIN,
    // seed, login and password.
    const std::vector<std::string> secrets = {"pin-4711",   "pin-0042",      "secret-0815",
                                              "login-1234", "password-9876", code};
    for (const auto& secret : secrets)
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

}  // namespace
