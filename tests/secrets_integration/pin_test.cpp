// The Passwords PIN end to end: choosing, changing and verifying it, the attempts counter that
// SELECT reports, blocking, and the credentials it guards, across openings and power cycles.
#include <functional>

#include "key_fixture.hpp"

using namespace secrets_integration;
using quillbox::qb3::Kind;

namespace {

SecureBytes pin(std::string_view text) {
    return SecureBytes(text);
}

TEST_F(SecretsKeyTest, PinIsChosenOnceThenOnlyChanged) {
    plug({{"pin_attempts", 5}});
    EXPECT_FALSE(pin_counter());
    EXPECT_FALSE(app().is_pin_healthy());
    // Only a key with a PIN can check one.
    EXPECT_EQ(refusal_of([&] { app().verify_pin_raw(pin("1234")); }),
              "SecretsAppException(code=6a88/KeyReferenceNotFound)");

    app().set_pin_raw(pin("1234"));
    EXPECT_EQ(pin_counter(), 5u);
    EXPECT_TRUE(app().is_pin_healthy());
    EXPECT_EQ(refusal_of([&] { app().set_pin_raw(pin("5678")); }),
              "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)");

    EXPECT_EQ(refusal_of([&] { app().change_pin_raw(pin("0000"), pin("5678")); }),
              "SecretsAppException(code=6300/VerificationFailed)");
    EXPECT_EQ(pin_counter(), 4u);
    app().change_pin_raw(pin("1234"), pin("5678"));
    EXPECT_EQ(pin_counter(), 5u);  // a correct PIN gives every attempt back
    EXPECT_EQ(refusal_of([&] { app().verify_pin_raw(pin("1234")); }),
              "SecretsAppException(code=6300/VerificationFailed)");
    app().verify_pin_raw(pin("5678"));
    EXPECT_EQ(pin_counter(), 5u);
}

TEST_F(SecretsKeyTest, WrongPinsUseUpTheAttemptsUntilThePinBlocks) {
    plug({{"pin", "1234"}, {"pin_attempts", 3}});
    EXPECT_EQ(pin_counter(), 3u);
    const std::pair<const char*, std::uint64_t> attempts[] = {{"1111", 2}, {"2222", 1}};
    for (const auto& [wrong, left] : attempts) {
        EXPECT_EQ(refusal_of([&] { app().verify_pin_raw(pin(wrong)); }),
                  "SecretsAppException(code=6300/VerificationFailed)");
        EXPECT_EQ(pin_counter(), left);
        // The counter is the key's: a new opening sees the same.
        reopen();
        EXPECT_EQ(pin_counter(), left);
    }
    EXPECT_EQ(refusal_of([&] { app().verify_pin_raw(pin("3333")); }),
              "SecretsAppException(code=6300/VerificationFailed)");
    EXPECT_EQ(pin_counter(), 0u);
    EXPECT_FALSE(app().is_pin_healthy());

    // Blocked: even the right PIN is refused, and so is a change. A power cycle does not unblock
    // it; a reset of the app does, and takes the PIN away.
    EXPECT_EQ(refusal_of([&] { app().verify_pin_raw(pin("1234")); }),
              "SecretsAppException(code=6983/OperationBlocked)");
    EXPECT_EQ(refusal_of([&] { app().change_pin_raw(pin("1234"), pin("5678")); }),
              "SecretsAppException(code=6983/OperationBlocked)");
    power_cycle();
    EXPECT_EQ(pin_counter(), 0u);

    app().reset();
    EXPECT_FALSE(pin_counter());
    app().set_pin_raw(pin("9999"));
    EXPECT_EQ(pin_counter(), 3u);
}

TEST_F(SecretsKeyTest, ProtectedCredentialsNeedTheVerifiedPin) {
    plug({{"pin", "1234"}});
    app().register_credential(bytes("open"), otp(Kind::Totp, "12345678901234567890"));
    auto guarded = otp(Kind::Totp, "12345678901234567890");
    guarded.pin_based_encryption = true;
    // Making a protected credential needs the PIN just as using one does.
    EXPECT_EQ(refusal_of([&] { app().register_credential(bytes("guarded"), guarded); }),
              "SecretsAppException(code=6982/SecurityStatusNotSatisfied)");
    app().verify_pin_raw(pin("1234"));
    app().register_credential(bytes("guarded"), guarded);
    auto items = app().list_with_properties();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].properties.secret_encryption);
    EXPECT_EQ(items[1].properties.to_string(), "PIN required");

    // The application verifies in one opening and works in the next: the key remembers.
    reopen();
    EXPECT_EQ(labels(), (std::vector<std::string>{"open", "guarded"}));
    EXPECT_EQ(to_string(app().calculate(bytes("guarded"), 59 / 30).view()), "287082");

    // Without power the key forgets: the protected credential is hidden and refused.
    power_cycle();
    EXPECT_EQ(labels(), std::vector<std::string>{"open"});
    const std::function<void()> refused[] = {
        [&] { app().calculate(bytes("guarded"), 1); },
        [&] { app().delete_credential(bytes("guarded")); },
        [&] { app().get_credential(bytes("guarded")); },
        [&] { app().rename_credential(bytes("guarded"), bytes("other")); },
    };
    for (const auto& operation : refused)
        EXPECT_EQ(refusal_of(operation),
                  "SecretsAppException(code=6982/SecurityStatusNotSatisfied)");
    // A name that a hidden credential holds stays taken.
    EXPECT_EQ(
        refusal_of([&] { app().register_credential(bytes("guarded"), otp(Kind::Totp, "x")); }),
        "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)");

    // A wrong PIN ends a verified state too.
    app().verify_pin_raw(pin("1234"));
    EXPECT_EQ(labels().size(), 2u);
    EXPECT_EQ(refusal_of([&] { app().verify_pin_raw(pin("0000")); }),
              "SecretsAppException(code=6300/VerificationFailed)");
    EXPECT_EQ(labels(), std::vector<std::string>{"open"});
}

}  // namespace
