// The credential list: its format per app version, and long lists split with 61xx.
#include <gtest/gtest.h>

#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

// With list version 1 each entry gains a trailing properties byte after attribute and name: "ab"
// ends in 01 (touch) and "mail" in 04 (password-safe data). Without it, 72 03 21 61 62 carries
// only attribute 0x21 and the name.
TEST(List, EntriesWithPropertiesAsTheHostReadsThem) {
    SecretsDriver key;
    ASSERT_EQ(key.put("ab", TOTP_SHA1, to_bytes("12345678901234567890"), 6, PROP_TOUCH), 0x9000);
    ASSERT_EQ(key.put("mail", PWS_ONLY, to_bytes("58314927365184729361"), 6, 0, std::nullopt,
                      cat({tlv(0x83, "me"), tlv(0x84, "pw")})),
              0x9000);
    EXPECT_EQ(to_hex(key.ok(ins::LIST, Bytes{0x01})), "7204216162017206f16d61696c04");
    // Without a list version: the plain entries.
    EXPECT_EQ(to_hex(key.ok(ins::LIST)),
              "7203216162"
              "7205f16d61696c");
}

// One app version per row with what it should answer: the SELECT version bytes, the LIST form, and
// the status words of GET_CREDENTIAL and of a password-safe PUT.
struct VersionCase {
    const char* version;
    const char* version_bytes;  // hexadecimal, as SELECT gives it
    const char* list;           // hexadecimal answer to LIST with list version 1
    std::uint16_t get_credential;
    std::uint16_t password_entry;  // PUT of a password-safe entry
};

class ListByVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ListByVersion, FormatAndPasswordSafeSupport) {
    const VersionCase& c = GetParam();
    SecretsDriver key(Options{{"version", c.version}});
    // Tag 0x79 of SELECT holds major, minor and patch as one byte each, so 4.12.3 gives 04 0c 03.
    EXPECT_EQ(to_hex(find_tlv(key.select(), 0x79).value_or(Bytes{})), c.version_bytes);
    ASSERT_EQ(key.put("ab", TOTP_SHA1, to_bytes("12345678901234567890"), 6, PROP_TOUCH), 0x9000);
    // From 4.10.5 down the table expects the plain entry even though list version 1 was asked for.
    EXPECT_EQ(to_hex(key.ok(ins::LIST, Bytes{0x01})), c.list);
    EXPECT_EQ(key.send(ins::GET_CREDENTIAL, tlv(0x71, "ab")).sw, c.get_credential);
    EXPECT_EQ(key.put("mail", PWS_ONLY, to_bytes("58314927365184729361")), c.password_entry);
}

// The table puts the change between 4.10.5 and 4.11.0: from 4.11.0 up, properties appear in the
// list and GET_CREDENTIAL and password-only entries succeed.
INSTANTIATE_TEST_SUITE_P(
    Versions, ListByVersion,
    ::testing::Values(VersionCase{"4.11.0", "040b00", "720421616201", 0x9000, 0x9000},
                      VersionCase{"4.12.3", "040c03", "720421616201", 0x9000, 0x9000},
                      VersionCase{"4.10.5", "040a05", "7203216162", 0x6D00, 0x6A80},
                      VersionCase{"4.7.0", "040700", "7203216162", 0x6D00, 0x6A80}));

// On 4.7.0 a set PIN refuses LIST and PUT with 6982 until it is verified, while 4.10.0 lets
// unprotected commands through.
TEST(List, BeforeSeparatePinSpaceASetPinGuardsEveryCredentialCommand) {
    SecretsDriver old_key(Options{{"version", "4.7.0"}, {"pin", "1234"}});
    SecretsDriver newer_key(Options{{"version", "4.10.0"}, {"pin", "1234"}});
    EXPECT_EQ(old_key.send(ins::LIST).sw, 0x6982);
    EXPECT_EQ(old_key.put("ab", TOTP_SHA1, to_bytes("x")), 0x6982);
    EXPECT_EQ(newer_key.send(ins::LIST).sw, 0x9000);
    EXPECT_EQ(newer_key.put("ab", TOTP_SHA1, to_bytes("x")), 0x9000);
    ASSERT_EQ(old_key.verify_pin("1234"), 0x9000);
    EXPECT_EQ(old_key.put("ab", TOTP_SHA1, to_bytes("x")), 0x9000);
    EXPECT_EQ(old_key.calculate("ab", 1).sw, 0x9000);
}

// A long list comes in parts: 61xx with the bytes still waiting (at most FF), SEND REMAINING for
// the next part, 90 00 on the last.
TEST(List, LongListIsChained) {
    // Each answer part holds at most 100 bytes.
    SecretsDriver key(Options{{"response_chunk", 100}});
    Bytes expected;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "credential-" + std::to_string(i);
        ASSERT_EQ(key.put(name, TOTP_SHA1, to_bytes("12345678901234567890")), 0x9000);
        // Each entry is 72, length, attribute, name and a 00 properties byte: 16 bytes for the ten
        // 12-character names and 17 for the twenty 13-character names, 500 in all.
        expected = cat({expected, tlv(0x72, cat({Bytes{TOTP_SHA1}, to_bytes(name), Bytes{0x00}}))});
    }
    ASSERT_GT(expected.size(), 300u);

    Answer part = key.send(ins::LIST, Bytes{0x01});
    Bytes collected = part.data;
    std::size_t parts = 1;
    // SW1 0x61 means more data is waiting.
    while ((part.sw >> 8) == 0x61) {
        const std::size_t waiting = expected.size() - collected.size();
        // SW2 counts the bytes still waiting, capped at 0xFF: with 500 bytes, 400 and 300 both
        // report FF, then 200 reports C8 and 100 reports 64.
        EXPECT_EQ(part.sw & 0xFF, std::min<std::size_t>(waiting, 0xFF));
        EXPECT_EQ(part.data.size(), 100u);
        part = key.send(ins::SEND_REMAINING);
        collected = cat({collected, part.data});
        ++parts;
    }
    EXPECT_EQ(part.sw, 0x9000);
    EXPECT_EQ(collected, expected);
    // Rounded-up division: 500 bytes give 5 parts.
    EXPECT_EQ(parts, (expected.size() + 99) / 100);
    EXPECT_EQ(key.send(ins::SEND_REMAINING).sw, 0x6985) << "nothing left to send";
}

// Entries of 15 and 16 bytes add up to 31, more than one 16-byte part, so LIST answers 61xx.
TEST(List, AnotherCommandDropsTheRest) {
    SecretsDriver key(Options{{"response_chunk", 16}});
    for (const char* name : {"first-entry", "second-entry"}) {
        ASSERT_EQ(key.put(name, TOTP_SHA1, to_bytes("1")), 0x9000);
    }
    EXPECT_EQ(key.send(ins::LIST, Bytes{0x01}).sw >> 8, 0x61);
    // A SELECT in between drops the remaining data, and so does the power cycle below.
    key.select();
    EXPECT_EQ(key.send(ins::SEND_REMAINING).sw, 0x6985);
    EXPECT_EQ(key.send(ins::LIST, Bytes{0x01}).sw >> 8, 0x61);
    key.applet().power_cycle();
    EXPECT_EQ(key.send(ins::SEND_REMAINING).sw, 0x6985);
}

TEST(List, LeLimitsEachPart) {
    SecretsDriver key;
    ASSERT_EQ(key.put("a-longer-name", TOTP_SHA1, to_bytes("1")), 0x9000);
    // Case 4 short APDU: LIST with the list version and Le = 5.
    const Answer first =
        key.raw(from_hex("00a100000101"
                         "05"));
    // The single entry is 17 bytes; Le 5 sends 5 of them, and the 12 still waiting appear as SW2
    // 0x0C.
    EXPECT_EQ(first.sw, 0x610C);
    EXPECT_EQ(first.data.size(), 5u);
    const Answer rest = key.raw(from_hex("00a5000000"));  // Le 0: up to 256
    EXPECT_EQ(rest.sw, 0x9000);
    EXPECT_EQ(to_hex(cat({first.data, rest.data})), "720f21612d6c6f6e6765722d6e616d6500");
}

}  // namespace
