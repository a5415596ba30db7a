// The Passwords PIN: its counter in SELECT, blocking, and how long a verification lasts.
#include <gtest/gtest.h>

#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

TEST(Pin, CounterTagOnlyWhileAPinIsSet) {
    SecretsDriver key;
    EXPECT_EQ(key.pin_counter(), std::nullopt);
    EXPECT_EQ(key.verify_pin("1234"), 0x6A88) << "no PIN to verify against";
    ASSERT_EQ(key.set_pin("1234"), 0x9000);
    EXPECT_EQ(key.pin_counter(), 8);
    EXPECT_EQ(key.set_pin("5678"), 0x6985) << "a set PIN is only replaced by a change";
    EXPECT_EQ(key.verify_pin("5678"), 0x6300);
    EXPECT_EQ(key.verify_pin("1234"), 0x9000);
}

TEST(Pin, WrongAttemptsCountDownAndBlockAtZero) {
    SecretsDriver key(Options{{"pin_attempts", 3}});
    ASSERT_EQ(key.set_pin("1234"), 0x9000);
    EXPECT_EQ(key.pin_counter(), 3);
    EXPECT_EQ(key.verify_pin("0000"), 0x6300);
    EXPECT_EQ(key.pin_counter(), 2);
    // A correct PIN gives every attempt back.
    EXPECT_EQ(key.verify_pin("1234"), 0x9000);
    EXPECT_EQ(key.pin_counter(), 3);
    for (int left = 2; left >= 0; --left) {
        EXPECT_EQ(key.verify_pin("0000"), 0x6300);
        EXPECT_EQ(key.pin_counter(), left);
    }
    // Blocked: even the right PIN is refused and the counter stays at 0 in SELECT.
    EXPECT_EQ(key.verify_pin("1234"), 0x6983);
    EXPECT_EQ(key.send(ins::CHANGE_PIN, cat({tlv(0x80, "1234"), tlv(0x81, "9999")})).sw, 0x6983);
    EXPECT_EQ(key.pin_counter(), 0);
    // Only a reset of the app makes it usable again, without PIN.
    ASSERT_EQ(key.send(ins::RESET, {}, 0xDE, 0xAD).sw, 0x9000);
    EXPECT_EQ(key.pin_counter(), std::nullopt);
    EXPECT_EQ(key.set_pin("4321"), 0x9000);
}

TEST(Pin, ChangeNeedsTheCurrentPin) {
    SecretsDriver key(Options{{"pin", "1234"}});
    auto change = [&](std::string_view current, std::string_view next) {
        return key.send(ins::CHANGE_PIN, cat({tlv(0x80, current), tlv(0x81, next)})).sw;
    };
    EXPECT_EQ(change("0000", "5678"), 0x6300);
    EXPECT_EQ(key.pin_counter(), 7);
    // A new PIN the key cannot take is refused before the current one is tried.
    EXPECT_EQ(change("0000", "12"), 0x6A80);
    EXPECT_EQ(key.pin_counter(), 7);
    EXPECT_EQ(change("1234", "5678"), 0x9000);
    EXPECT_EQ(key.pin_counter(), 8);
    EXPECT_EQ(key.verify_pin("1234"), 0x6300);
    EXPECT_EQ(key.verify_pin("5678"), 0x9000);
}

TEST(Pin, SetPinChecksItsLength) {
    SecretsDriver key;
    EXPECT_EQ(key.set_pin("123"), 0x6A80);
    EXPECT_EQ(key.set_pin(std::string(129, '7')), 0x6A80);
    EXPECT_EQ(key.pin_counter(), std::nullopt);
    EXPECT_EQ(key.set_pin(std::string(128, '7')), 0x9000);
    EXPECT_EQ(key.send(ins::SET_PIN, {}).sw, 0x6A80) << "no PIN entry at all";
}

// The verified state is what lets later openings of the key reach protected credentials.
class VerifiedState : public ::testing::Test {
  protected:
    VerifiedState() : key(Options{{"pin", "1234"}}) {
        EXPECT_EQ(key.verify_pin("1234"), 0x9000);
        EXPECT_EQ(key.put("secret", TOTP_SHA1, to_bytes("12345678901234567890"), 6, PROP_PIN),
                  0x9000);
    }
    bool can_use_protected() { return key.calculate("secret", 1).sw == 0x9000; }

    SecretsDriver key;
};

TEST_F(VerifiedState, SurvivesSelects) {
    key.select();
    key.select();
    EXPECT_TRUE(can_use_protected());
}

TEST_F(VerifiedState, EndsWithPowerCycle) {
    key.applet().power_cycle();
    EXPECT_FALSE(can_use_protected());
    EXPECT_EQ(key.pin_counter(), 8) << "the PIN and its counter outlive the power-off";
    EXPECT_EQ(key.verify_pin("1234"), 0x9000);
    EXPECT_TRUE(can_use_protected());
}

TEST_F(VerifiedState, EndsWithAFailedVerification) {
    EXPECT_EQ(key.verify_pin("9999"), 0x6300);
    EXPECT_FALSE(can_use_protected());
}

TEST_F(VerifiedState, EndsWithReset) {
    ASSERT_EQ(key.send(ins::RESET, {}, 0xDE, 0xAD).sw, 0x9000);
    ASSERT_EQ(key.set_pin("1234"), 0x9000);
    EXPECT_EQ(key.put("again", TOTP_SHA1, to_bytes("x"), 6, PROP_PIN), 0x6982)
        << "a new PIN is not verified by setting it";
}

}  // namespace
