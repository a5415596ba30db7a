// Every operation of the secrets app client against a virtual key, end to end.
#include <cstdio>

#include "key_fixture.hpp"

using namespace secrets_integration;
using quillbox::qb3::Algorithm;
using quillbox::qb3::Kind;
using quillbox::qb3::ListItem;
using quillbox::qb3::ListItemProperties;

namespace {

// Only login, password and metadata are set; the kind keeps the registration's default, which
// lists as Kind::NotSet.
qb3::CredentialRegistration password_entry(std::string_view login, std::string_view password,
                                           std::string_view comment) {
    qb3::CredentialRegistration registration;
    registration.login = bytes(login);
    registration.password = SecureBytes(password);
    registration.metadata = bytes(comment);
    return registration;
}

TEST_F(SecretsKeyTest, RegisteredCredentialsShowInEveryListForm) {
    plug();
    EXPECT_TRUE(app().list_with_properties().empty());

    auto totp = otp(Kind::Totp, "12345678901234567890", 8, Algorithm::Sha256);
    totp.touch_button_required = true;
    app().register_credential(bytes("totp"), totp);
    app().register_credential(bytes("hotp"), otp(Kind::Hotp, "12345678901234567890"));
    app().register_credential(bytes("reverse"), otp(Kind::HotpReverse, "12345678901234567890"));
    // Slot 1 takes the label "HmacSlot1", generated without a name being passed.
    app().register_yk_hmac(1, SecureBytes(std::string(20, 'k')));
    app().register_credential(bytes("mail"), password_entry("me", "pw", "work"));
    app().register_credential(bytes("empty"));  // a password-only entry with no field at all

    const std::vector<std::string> names = {"totp",      "hotp", "reverse",
                                            "HmacSlot1", "mail", "empty"};
    // Labels come back in registration order, not sorted.
    EXPECT_EQ(labels(), names);

    std::vector<std::string> plain;
    for (const auto& label : app().list())
        plain.push_back(to_string(label));
    EXPECT_EQ(plain, names);

    // The attribute byte carries the algorithm too; the password-safe entries are SHA1.
    const std::vector<std::uint8_t> attributes = {0x22, 0x11, 0x31, 0x41, 0xF1, 0xF1};
    // The high nibble of each byte is the kind and the low one the algorithm: 0x22 is the SHA256
    // TOTP, 0x11 and 0x31 the SHA1 HOTP and reverse HOTP, 0x41 the HMAC slot, 0xF1 both password
    // entries.
    auto extended = app().list_extended();
    ASSERT_EQ(extended.size(), attributes.size());
    for (std::size_t i = 0; i < extended.size(); ++i) {
        EXPECT_EQ(extended[i].first, attributes[i]) << names[i];
        EXPECT_EQ(to_string(extended[i].second), names[i]);
    }

    const auto items = app().list_with_properties();
    ASSERT_EQ(items.size(), names.size());
    const Kind kinds[] = {Kind::Totp, Kind::Hotp,   Kind::HotpReverse,
                          Kind::Hmac, Kind::NotSet, Kind::NotSet};
    // list_with_properties reports Sha1 for every item, even the SHA256 TOTP.
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, kinds[i]) << names[i];
        EXPECT_EQ(items[i].algorithm, Algorithm::Sha1) << "the low nibble is not decoded";
    }
    // The first property is the touch flag and the third the password-safe data flag; "empty",
    // with no field, reports neither.
    EXPECT_EQ(items[0].properties, (ListItemProperties{true, false, false}));
    EXPECT_EQ(items[1].properties, ListItemProperties{});
    EXPECT_EQ(items[4].properties, (ListItemProperties{false, false, true}));
    EXPECT_EQ(items[4].properties.to_string(), "PWS data available");
    EXPECT_EQ(items[5].properties, ListItemProperties{});
}

TEST_F(SecretsKeyTest, PasswordSafeFieldsAreReadUpdatedAndRenamed) {
    plug();
    app().register_credential(bytes("mail"), password_entry("me@example.org", "s3cret", "work"));

    auto entry = app().get_credential(bytes("mail"));
    EXPECT_EQ(entry.name, bytes("mail"));
    EXPECT_EQ(entry.login, bytes("me@example.org"));
    // password is optional and must be checked before it is dereferenced.
    ASSERT_TRUE(entry.password);
    EXPECT_EQ(entry.password->text(), "s3cret");
    EXPECT_EQ(entry.metadata, bytes("work"));
    EXPECT_EQ(entry.properties, bytes("04"));  // the list properties byte, as hexadecimal text

    // Fields not given keep their value; an empty one is cleared; the touch flag is set.
    qb3::CredentialUpdate update;
    update.password = SecureBytes(std::string_view("n3w"));
    update.metadata = Bytes{};
    update.touch_button = true;
    app().update_credential(bytes("mail"), update);
    entry = app().get_credential(bytes("mail"));
    EXPECT_EQ(entry.login, bytes("me@example.org"));
    EXPECT_EQ(entry.password->text(), "n3w");
    // A cleared field reads back as unset, not as empty bytes.
    EXPECT_FALSE(entry.metadata);
    // The touch flag set by the update is the same one the list reports.
    EXPECT_TRUE(app().list_with_properties().at(0).properties.touch_required);

    // A rename keeps every field and leaves only the new name in the list.
    app().rename_credential(bytes("mail"), bytes("post"));
    EXPECT_EQ(labels(), std::vector<std::string>{"post"});
    entry = app().get_credential(bytes("post"));
    EXPECT_EQ(entry.name, bytes("post"));
    EXPECT_EQ(entry.login, bytes("me@example.org"));

    // The touch flag goes away again only with a touch of the key.
    qb3::CredentialUpdate untouch;
    untouch.touch_button = false;
    key().set_touch(sim::TouchPolicy::refused());
    // Clearing the touch flag needs a touch, so with touches refused the key answers 6985 and the
    // flag stays.
    EXPECT_EQ(refusal_of([&] { app().update_credential(bytes("post"), untouch); }),
              "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)");
    key().set_touch(sim::TouchPolicy::given());
    app().update_credential(bytes("post"), untouch);
    EXPECT_FALSE(app().list_with_properties().at(0).properties.touch_required);
}

TEST_F(SecretsKeyTest, DeleteRemovesOnlyTheNamedCredential) {
    plug();
    app().register_credential(bytes("a"), otp(Kind::Totp, "secret-a"));
    app().register_credential(bytes("b"), otp(Kind::Totp, "secret-b"));
    app().delete_credential(bytes("a"));
    EXPECT_EQ(labels(), std::vector<std::string>{"b"});
    app().delete_credential(bytes("a"));  // gone already: no failure
    // Once deleted, the name is unknown to the key and calculate gets 6a82.
    EXPECT_EQ(refusal_of([&] { app().calculate(bytes("a"), 1); }),
              "SecretsAppException(code=6a82/NotFound)");
    // A name freed by a delete can be used again.
    app().register_credential(bytes("a"), otp(Kind::Hotp, "secret-c"));
    // The reused name lists after "b", so the order follows registration, not name.
    EXPECT_EQ(labels(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(SecretsKeyTest, ResetNeedsATouchAndThenForgetsEverything) {
    plug({{"pin", "123456"}});
    // The PIN is verified in this opening before the credential with PIN-based encryption is
    // registered.
    app().verify_pin_raw(SecureBytes(std::string_view("123456")));
    auto guarded = otp(Kind::Totp, "guarded");
    guarded.pin_based_encryption = true;
    app().register_credential(bytes("guarded"), guarded);
    app().register_credential(bytes("open"), otp(Kind::Totp, "open"));
    // The salt is saved here to show that the reset renews it.
    const auto salt = app().select().salt;

    key().set_touch(sim::TouchPolicy::refused());
    EXPECT_EQ(refusal_of([&] { app().reset(); }),
              "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)");
    // The refused reset changed nothing: both credentials are still there.
    EXPECT_EQ(labels().size(), 2u);

    key().set_touch(sim::TouchPolicy::given());
    app().reset();
    EXPECT_TRUE(app().list_with_properties().empty());
    const auto record = app().select();
    // After the reset SELECT reports no PIN counter and the PIN is no longer healthy, since no PIN
    // is set.
    EXPECT_FALSE(record.pin_attempt_counter);
    EXPECT_NE(record.salt, salt);
    EXPECT_FALSE(app().is_pin_healthy());
}

TEST_F(SecretsKeyTest, ReverseHotpAcceptsEachCodeOnce) {
    plug();
    app().register_credential(bytes("reverse"), otp(Kind::HotpReverse, "12345678901234567890"));
    // 755224 and 287082 are the RFC 4226 codes for counters 0 and 1 of this secret; an accepted
    // code moves the key's counter on, so the same code fails a second time with 6300.
    EXPECT_TRUE(app().verify_code(bytes("reverse"), 755224));
    EXPECT_EQ(refusal_of([&] { app().verify_code(bytes("reverse"), 755224); }),
              "SecretsAppException(code=6300/VerificationFailed)");
    EXPECT_TRUE(app().verify_code(bytes("reverse"), 287082));
    // Its codes come from the host: the key computes none.
    EXPECT_EQ(refusal_of([&] { app().calculate(bytes("reverse")); }),
              "SecretsAppException(code=6985/ConditionsOfUseNotSatisfied)");
}

TEST_F(SecretsKeyTest, HmacSlotsAnswerChallengesWithTheirSecret) {
    plug();
    const SecureBytes secret(std::string_view("0123456789abcdefghij"));
    app().register_yk_hmac(2, secret);
    ASSERT_EQ(app().list_with_properties().at(0).kind, Kind::Hmac);
    EXPECT_EQ(labels(), std::vector<std::string>{"HmacSlot2"});

    // The truncated answer is the dynamic truncation of HMAC-SHA1 over the 8 challenge bytes,
    // computed here with the library's own HMAC.
    const std::uint64_t challenge = 0x0102030405060708;
    const Bytes challenge_bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    // get_response_for_secret computes the HMAC-SHA1 on the host, as a reference independent of
    // the key.
    const Bytes mac = qb3::SecretsApp::get_response_for_secret(challenge_bytes, secret);
    // Dynamic truncation: the low nibble of the last MAC byte picks the offset, four big-endian
    // bytes from there lose their top bit, and the value modulo 10^6 is printed as six digits with
    // leading zeros (8 chars hold six digits and the NUL).
    const std::size_t offset = mac.back() & 0x0F;
    const std::uint32_t value = read_be32(ByteView(mac).subspan(offset)) & 0x7FFFFFFF;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%06u", value % 1000000);
    // The challenge goes as a uint64_t; 0x0102030405060708 is challenge_bytes read big-endian.
    EXPECT_EQ(to_string(app().calculate(bytes("HmacSlot2"), challenge).view()), expected);

    // A third slot is refused by the client with a usage error, before the key is reached.
    EXPECT_THROW(app().register_yk_hmac(3, secret), qb3::SecretsAppUsageError);
}

TEST_F(SecretsKeyTest, PassphraseGuardsTheAppUntilValidated) {
    plug();
    app().register_credential(bytes("a"), otp(Kind::Totp, "secret"));
    // With no passphrase set, SELECT carries no challenge.
    EXPECT_EQ(app().select().challenge, std::nullopt);
    try {
        // Without a challenge, validate fails on the client with this usage error text.
        app().validate(SecureBytes(std::string_view("anything")));
        ADD_FAILURE() << "validated without a passphrase";
    } catch (const qb3::SecretsAppUsageError& e) {
        EXPECT_STREQ(e.what(), "For the authentication only SHA1 is supported");
    }

    app().set_code(SecureBytes(std::string_view("open sesame")));
    // A new opening is needed so that SELECT reports the passphrase's challenge and features.
    auto& fresh = reopen();
    EXPECT_TRUE(fresh.feature_challenge_response_support());
    // While a passphrase is set, the PIN-authentication feature is reported off.
    EXPECT_FALSE(fresh.feature_active_PIN_authentication());
    EXPECT_EQ(fresh.select().algorithm, Bytes{0x01});
    // Every SELECT asks for a new answer; until then the credentials are out of reach.
    EXPECT_EQ(refusal_of([&] { fresh.list(); }),
              "SecretsAppException(code=6982/SecurityStatusNotSatisfied)");
    // A wrong passphrase gets 6300 and leaves the app locked.
    EXPECT_EQ(refusal_of([&] { fresh.validate(SecureBytes(std::string_view("wrong"))); }),
              "SecretsAppException(code=6300/VerificationFailed)");
    fresh.validate(SecureBytes(std::string_view("open sesame")));
    EXPECT_EQ(fresh.list().size(), 1u);

    // Clearing the passphrase keeps the credentials; after a reopen the challenge is gone and PIN
    // authentication comes back.
    fresh.clear_code();
    auto& after = reopen();
    EXPECT_FALSE(after.select().challenge);
    EXPECT_TRUE(after.feature_active_PIN_authentication());
    EXPECT_EQ(after.list().size(), 1u);
}

TEST_F(SecretsKeyTest, RegistrationsTheClientRefusesNeverReachTheKey) {
    plug();
    auto sha512 = otp(Kind::Totp, "secret");
    sha512.algorithm = Algorithm::Sha512;
    auto counter = otp(Kind::Hotp, "secret");
    // 0x100000000 is 2^32, one beyond what four bytes hold.
    counter.initial_counter_value = 0x100000000;
    try {
        // SHA512 is refused by the client as not supported, a different exception from the usage
        // error below.
        app().register_credential(bytes("x"), sha512);
        ADD_FAILURE();
    } catch (const qb3::SecretsAppNotSupportedError& e) {
        EXPECT_STREQ(e.what(), "This hash algorithm is not supported by the firmware");
    }
    try {
        app().register_credential(bytes("x"), counter);
        ADD_FAILURE();
    } catch (const qb3::SecretsAppUsageError& e) {
        EXPECT_STREQ(e.what(), "Initial counter value must be smaller than 4 bytes");
    }
    // Neither refused registration left anything on the key.
    EXPECT_TRUE(app().list_with_properties().empty());
    // The largest counter that fits is taken.
    counter.initial_counter_value = 0xFFFFFFFF;
    app().register_credential(bytes("x"), counter);
    EXPECT_EQ(labels(), std::vector<std::string>{"x"});
}

}  // namespace
