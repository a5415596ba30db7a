// Requests byte for byte as a host composes them, and the Passwords tab's multi-step flows.
#include <gtest/gtest.h>

#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

Answer send_hex(SecretsDriver& key, std::string hex) {
    std::erase(hex, ' ');
    return key.raw(from_hex(hex));
}

TEST(HostRequests, ExactBytesAreUnderstood) {
    SecretsDriver key(Options{{"version", "4.11.0"}});
    EXPECT_EQ(send_hex(key, "00 A4 04 00 07 A0 00 00 05 27 21 01").sw, 0x9000);
    // A password-only entry as registered with every default: kind NotSet, 6 digits, the
    // default secret, properties 78 00 without a length byte.
    EXPECT_EQ(send_hex(key,
                       "00 01 00 00 20 71 04 6D 61 69 6C 73 16 F1 06"
                       "35 38 33 31 34 39 32 37 33 36 35 31 38 34 37 32 39 33 36 31 78 00")
                  .sw,
              0x9000);
    // HOTP with counter 1 and touch: properties 78 02, then the counter entry.
    EXPECT_EQ(send_hex(key,
                       "00 01 00 00 24 71 02 61 62 73 16 11 06"
                       "31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 78 02"
                       "7A 04 00 00 00 01")
                  .sw,
              0x9000);
    EXPECT_EQ(to_hex(send_hex(key, "00 A1 00 00 01 01").data),
              "7206f16d61696c00"
              "7204116162"
              "01");
    // Calculate of ab with the challenge 5 (ignored by HOTP): the code of counter 1.
    const Answer code = send_hex(key, "00 A2 00 01 0E 71 02 61 62 74 08 00 00 00 00 00 00 00 05");
    ASSERT_EQ(code.sw, 0x9000);
    EXPECT_EQ(to_hex(code.data), "76050641397eea");
    // Update with only the name and touch off.
    EXPECT_EQ(send_hex(key, "00 B7 00 00 09 71 04 6D 61 69 6C 78 01 00").sw, 0x9000);
    EXPECT_EQ(send_hex(key, "00 02 00 00 04 71 02 61 62").sw, 0x9000);
    EXPECT_EQ(send_hex(key, "00 03 00 00 02 73 00").sw, 0x9000)
        << "clearing a passphrase never set";
    EXPECT_EQ(send_hex(key, "00 04 DE AD").sw, 0x9000);
    EXPECT_TRUE(send_hex(key, "00 A1 00 00 01 01").data.empty());
}

// Editing a credential with a new secret under the same name: the tab moves the old entry to
// "__" + name, stores the new one, then deletes the moved one.
TEST(HostRequests, EditWithNewSecretKeepsOneEntry) {
    SecretsDriver key(Options{{"pin", "1234"}});
    ASSERT_EQ(key.verify_pin("1234"), 0x9000);
    ASSERT_EQ(key.put("mail", TOTP_SHA1, to_bytes("old-secret"), 6, PROP_PIN | PROP_TOUCH,
                      std::nullopt, tlv(0x83, "alice")),
              0x9000);
    key.applet().power_cycle();
    // A new opening: verify again, then the three steps.
    ASSERT_EQ(key.verify_pin("1234"), 0x9000);
    ASSERT_EQ(key.send(ins::UPDATE_CREDENTIAL, cat({tlv(0x71, "mail"), tlv(0x71, "__mail")})).sw,
              0x9000);
    ASSERT_EQ(key.put("mail", TOTP_SHA256, to_bytes("new-secret"), 6, PROP_PIN), 0x9000);
    ASSERT_EQ(key.send(ins::DELETE, tlv(0x71, "__mail")).sw, 0x9000);
    EXPECT_EQ(key.labels(), std::vector<std::string>{"mail"});
    key.applet().power_cycle();
    EXPECT_TRUE(key.labels().empty()) << "still under the PIN";
}

}  // namespace
