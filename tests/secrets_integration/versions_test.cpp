// The secrets app generations a key may carry, their feature predicates and what changes
// between them.
#include <functional>

#include "key_fixture.hpp"

using namespace secrets_integration;
using quillbox::qb3::Kind;

namespace {

// Each row plugs a key of one version and checks every predicate against it; the rows sit on both
// sides of each boundary the predicates draw.
TEST_F(SecretsKeyTest, VersionPredicatesFollowTheKeysVersion) {
    struct Case {
        const char* version;
        // Columns follow the predicate calls in the loop: password safe, extended list, separate
        // PIN, confirm all with PIN, old application version.
        bool pws, extended_list, separate_pin, confirm_all, old;
    };
    // Traced through the rows: 4.11.0 is the lowest shown with password safe and extended list,
    // 4.10.0 the lowest with a separate PIN, and only 4.7.0 wants every request confirmed, while
    // 4.9.0 has none of these.
    const Case cases[] = {
        {"4.12.3", true, true, true, false, false},   {"4.11.0", true, true, true, false, false},
        {"4.10.7", false, false, true, false, false}, {"4.10.0", false, false, true, false, false},
        {"4.9.0", false, false, false, false, false}, {"4.7.0", false, false, false, true, false},
        {"52.52.52", true, true, true, false, true},  // the bytes of the ASCII text "444"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // TearDown drops the key of the previous row so that plug starts a fresh one; in the first
        // pass it runs before anything is plugged.
        TearDown();
        plug({{"version", c.version}});
        EXPECT_EQ(app().get_feature_status_cached().version_str(), c.version);
        EXPECT_EQ(app().feature_pws_support(), c.pws);
        EXPECT_EQ(app().feature_extended_list(), c.extended_list);
        EXPECT_EQ(app().protocol_v3_separate_pin_and_no_pin_space(), c.separate_pin);
        EXPECT_EQ(app().protocol_v2_confirm_all_requests_with_pin(), c.confirm_all);
        EXPECT_EQ(app().feature_old_application_version(), c.old);
        // These two answers are the same for every version in the table.
        EXPECT_TRUE(app().feature_active_PIN_authentication());
        EXPECT_FALSE(app().feature_challenge_response_support());
    }
}

// 4.10.2 falls below the 4.11.0 boundary of the table above, so it has neither the extended list
// nor the password safe.
TEST_F(SecretsKeyTest, Version410ListsWithoutPropertiesAndHasNoPasswordSafe) {
    plug({{"version", "4.10.2"}, {"pin", "1234"}});
    auto touch = otp(Kind::Totp, "12345678901234567890");
    touch.touch_button_required = true;
    app().register_credential(bytes("touch"), touch);
    // Without properties byte the whole rest of the entry is the label, and no property is set.
    const auto items = app().list_with_properties();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(to_string(items[0].label), "touch");
    // Even the touch flag is not reported: an equal default-constructed value means no property is
    // set.
    EXPECT_EQ(items[0].properties, qb3::ListItemProperties{});
    EXPECT_EQ(to_string(app().calculate(bytes("touch"), 59 / 30).view()), "287082");

    // Unprotected credentials work beside a PIN that was never verified.
    EXPECT_EQ(app().list().size(), 1u);
    // No password-safe instructions, and no password-only entries.
    EXPECT_EQ(refusal_of([&] { app().get_credential(bytes("touch")); }),
              "SecretsAppException(code=6d00/InstructionNotSupportedOrInvalid)");
    // Rename is a password-safe instruction too, so it is refused on the instruction byte, before
    // the name is looked at.
    EXPECT_EQ(refusal_of([&] { app().rename_credential(bytes("touch"), bytes("t")); }),
              "SecretsAppException(code=6d00/InstructionNotSupportedOrInvalid)");
    // A registration with no OTP data is a password-only entry; here it fails on its data, not as
    // an unknown instruction.
    EXPECT_EQ(refusal_of([&] { app().register_credential(bytes("mail")); }),
              "SecretsAppException(code=6a80/IncorrectDataParameter)");
}

// On 4.7.0, setting a PIN guards every credential command at once, not just credentials marked as
// protected.
TEST_F(SecretsKeyTest, Version470WantsTheSetPinForEveryCredentialCommand) {
    plug({{"version", "4.7.0"}});
    // Without a PIN nothing is guarded.
    app().register_credential(bytes("a"), otp(Kind::Totp, "12345678901234567890"));
    EXPECT_EQ(app().list().size(), 1u);

    // From here until a verification, each operation in the list below is refused.
    app().set_pin_raw(SecureBytes(std::string_view("1234")));
    const std::function<void()> guarded[] = {
        [&] { app().list(); },
        [&] { app().list_with_properties(); },
        [&] { app().calculate(bytes("a"), 1); },
        [&] { app().delete_credential(bytes("a")); },
        [&] { app().register_credential(bytes("b"), otp(Kind::Totp, "x")); },
    };
    for (const auto& operation : guarded)
        EXPECT_EQ(refusal_of(operation),
                  "SecretsAppException(code=6982/SecurityStatusNotSatisfied)");
    // SELECT and the PIN itself stay open.
    EXPECT_EQ(app().select().pin_attempt_counter, 8u);
    // SELECT still answered, with 8 attempts, the count when plug names no pin_attempts, and
    // verifying opens the credential commands again.
    app().verify_pin_raw(SecureBytes(std::string_view("1234")));
    EXPECT_EQ(to_string(app().calculate(bytes("a"), 59 / 30).view()), "287082");
    // A new opening keeps the verification; only the power cycle below drops it.
    reopen();
    EXPECT_EQ(app().list_with_properties().size(), 1u);
    power_cycle();
    EXPECT_EQ(refusal_of([&] { app().list(); }),
              "SecretsAppException(code=6982/SecurityStatusNotSatisfied)");
}

}  // namespace
