// PIN-protected and touch-protected credentials: what the key refuses, and when it asks.
#include <gtest/gtest.h>

#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

// With this secret, HOTP counter 0 gives 755224.
const Bytes SECRET = to_bytes("12345678901234567890");

class PinProtected : public ::testing::Test {
  protected:
    // The power cycle ends the verification, so every test starts with a PIN set but not verified.
    PinProtected() : key(Options{{"pin", "1234"}}) {
        EXPECT_EQ(key.verify_pin("1234"), 0x9000);
        EXPECT_EQ(
            key.put("guarded", TOTP_SHA1, SECRET, 6, PROP_PIN, std::nullopt, tlv(0x84, "hunter2")),
            0x9000);
        EXPECT_EQ(key.put("open", TOTP_SHA1, SECRET), 0x9000);
        key.applet().power_cycle();
    }
    SecretsDriver key;
};

// The protected entry stays out of the list until the PIN is verified.
TEST_F(PinProtected, HiddenFromTheListUntilVerified) {
    EXPECT_EQ(key.labels(), std::vector<std::string>{"open"});
    ASSERT_EQ(key.verify_pin("1234"), 0x9000);
    EXPECT_EQ(key.labels(), (std::vector<std::string>{"guarded", "open"}));
}

TEST_F(PinProtected, EveryUseRefusedUntilVerified) {
    const Bytes name = tlv(0x71, "guarded");
    Bytes code;
    append_be32(code, 1);
    const struct {
        const char* what;
        std::uint8_t ins;
        Bytes data;
        std::uint8_t p2;
    } uses[] = {
        {"calculate", ins::CALCULATE, cat({name, tlv(0x74, Bytes(8, 0))}), 0x01},
        {"get", ins::GET_CREDENTIAL, name, 0x00},
        {"update", ins::UPDATE_CREDENTIAL, cat({name, tlv(0x83, "me")}), 0x00},
        {"rename", ins::UPDATE_CREDENTIAL, cat({name, tlv(0x71, "other")}), 0x00},
        {"verify code", ins::VERIFY_CODE, cat({name, tlv(0x75, code)}), 0x00},
        {"delete", ins::DELETE, name, 0x00},
    };
    for (const auto& use : uses) {
        EXPECT_EQ(key.send(use.ins, use.data, 0x00, use.p2).sw, 0x6982) << use.what;
    }
    // Refused, not removed.
    ASSERT_EQ(key.verify_pin("1234"), 0x9000);
    // The stored 0x84 value is intact after all the refusals.
    EXPECT_EQ(find_tlv(key.ok(ins::GET_CREDENTIAL, name), 0x84), to_bytes("hunter2"));
    EXPECT_EQ(key.calculate("guarded", 1).sw, 0x9000);
    EXPECT_EQ(key.send(ins::DELETE, name).sw, 0x9000);
    EXPECT_EQ(key.labels(), std::vector<std::string>{"open"});
}

// A wrong PIN grants nothing; only the correct one allows storing with PROP_PIN.
TEST_F(PinProtected, StoringUnderThePinNeedsAVerifiedPin) {
    EXPECT_EQ(key.put("more", TOTP_SHA1, SECRET, 6, PROP_PIN), 0x6982);
    EXPECT_EQ(key.verify_pin("0000"), 0x6300);
    EXPECT_EQ(key.put("more", TOTP_SHA1, SECRET, 6, PROP_PIN), 0x6982);
    ASSERT_EQ(key.verify_pin("1234"), 0x9000);
    EXPECT_EQ(key.put("more", TOTP_SHA1, SECRET, 6, PROP_PIN), 0x9000);
}

// Both a new PUT and a rename onto the hidden name get 6985.
TEST_F(PinProtected, AHiddenNameIsNeitherReusedNorOverwritten) {
    // The unverified host does not see "guarded", but must not replace it either.
    EXPECT_EQ(key.put("guarded", TOTP_SHA1, SECRET), 0x6985);
    EXPECT_EQ(key.send(ins::UPDATE_CREDENTIAL, cat({tlv(0x71, "open"), tlv(0x71, "guarded")})).sw,
              0x6985);
}

// Without any PIN set, asking for PIN protection is refused with 6982.
TEST(NoPin, ProtectedCredentialsCannotBeMade) {
    SecretsDriver key;
    EXPECT_EQ(key.put("x-pin", TOTP_SHA1, SECRET, 6, PROP_PIN), 0x6982);
}

class TouchProtected : public ::testing::Test {
  protected:
    // The HOTP counter starts at 0 with touch required and a 0x83 entry; "plain" has neither.
    TouchProtected() {
        EXPECT_EQ(key.put("counter", HOTP_SHA1, SECRET, 6, PROP_TOUCH, 0, tlv(0x83, "alice")),
                  0x9000);
        EXPECT_EQ(key.put("plain", TOTP_SHA1, SECRET), 0x9000);
    }
    SecretsDriver key;
};

TEST_F(TouchProtected, UsesWaitForTheTouch) {
    key.key.touches_asked = 0;
    EXPECT_EQ(SecretsDriver::code(key.calculate("counter")), "755224");
    EXPECT_EQ(key.key.touches_asked, 1);
    key.ok(ins::GET_CREDENTIAL, tlv(0x71, "counter"));
    // GET_CREDENTIAL of a touch credential asks for its own touch.
    EXPECT_EQ(key.key.touches_asked, 2);
    // Credentials without the flag, listing and SELECT never ask.
    key.calculate("plain", 1);
    key.labels();
    key.select();
    EXPECT_EQ(key.key.touches_asked, 2);
}

TEST_F(TouchProtected, RefusedTouchChangesNothing) {
    // While touches are refused, every use of the touch credential and a reset return 6985.
    key.key.touch_given = false;
    EXPECT_EQ(key.calculate("counter").sw, 0x6985);
    EXPECT_EQ(key.send(ins::GET_CREDENTIAL, tlv(0x71, "counter")).sw, 0x6985);
    // Lifting the touch flag needs the touch it lifts.
    EXPECT_EQ(
        key.send(ins::UPDATE_CREDENTIAL, cat({tlv(0x71, "counter"), Bytes{0x78, 0x01, 0x00}})).sw,
        0x6985);
    EXPECT_EQ(key.send(ins::DELETE, tlv(0x71, "counter")).sw, 0x6985);
    EXPECT_EQ(key.send(ins::RESET, {}, 0xDE, 0xAD).sw, 0x6985);
    key.key.touch_given = true;
    // The HOTP counter did not move on the refused calculation.
    EXPECT_EQ(SecretsDriver::code(key.calculate("counter")), "755224");
    const auto list = split_tlv(key.ok(ins::LIST, Bytes{0x01}));
    ASSERT_EQ(list.size(), 2u);
    // The first list entry is "counter": its last byte combines touch 0x01 with password-safe data
    // 0x04.
    EXPECT_EQ(list[0].value.back(), 0x01 | 0x04) << "touch required, password-safe data";
}

TEST_F(TouchProtected, ResetNeedsATouchAndEmptiesTheApp) {
    // The reset asks for exactly one touch, and the list is empty afterwards.
    key.key.touches_asked = 0;
    ASSERT_EQ(key.send(ins::RESET, {}, 0xDE, 0xAD).sw, 0x9000);
    EXPECT_EQ(key.key.touches_asked, 1);
    EXPECT_TRUE(key.ok(ins::LIST, Bytes{0x01}).empty());
}

}  // namespace
