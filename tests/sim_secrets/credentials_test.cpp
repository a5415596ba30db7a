// Storing, reading, changing and removing credentials.
#include <gtest/gtest.h>

#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

const Bytes SECRET = to_bytes("12345678901234567890");

struct PutCase {
    const char* what;
    Bytes data;
    std::uint16_t sw;
};

// A 0x73 key entry holds the attribute byte, then the digit count, then the secret.
Bytes key_entry(std::uint8_t attribute, std::uint8_t digits, const Bytes& secret) {
    return tlv(0x73, cat({Bytes{attribute, digits}, secret}));
}

// Each case puts one credential on a fresh key. Refused are an empty or 253-byte name, 5 or 9
// digits, an empty or 129-byte secret, a 3-byte counter, a repeated or unknown tag, and a 256-byte
// login even when it is sent as two fragments. SHA-512 and an HMAC slot over SHA-256 get 0x6A81
// rather than 0x6A80.
TEST(Put, RefusesWhatTheKeyCannotStore) {
    const Bytes name = tlv(0x71, "name");
    const Bytes props = {0x78, 0x00};
    const PutCase cases[] = {
        {"accepted as sent by a host", cat({name, key_entry(TOTP_SHA1, 6, SECRET), props}), 0x9000},
        {"properties may be left out", cat({name, key_entry(TOTP_SHA1, 8, SECRET)}), 0x9000},
        {"no name", cat({key_entry(TOTP_SHA1, 6, SECRET), props}), 0x6A80},
        {"empty name", cat({tlv(0x71, ""), key_entry(TOTP_SHA1, 6, SECRET)}), 0x6A80},
        {"name of 253 bytes",
         cat({tlv(0x71, std::string(253, 'n')), key_entry(TOTP_SHA1, 6, SECRET)}), 0x6A80},
        {"no key", cat({name, props}), 0x6A80},
        {"key without digits", cat({name, tlv(0x73, Bytes{TOTP_SHA1})}), 0x6A80},
        {"unknown kind", cat({name, key_entry(0x51, 6, SECRET)}), 0x6A80},
        {"SHA-512", cat({name, key_entry(0x23, 6, SECRET)}), 0x6A81},
        {"unknown algorithm", cat({name, key_entry(0x24, 6, SECRET)}), 0x6A80},
        {"HMAC slot over SHA-256", cat({name, key_entry(0x42, 6, SECRET)}), 0x6A81},
        {"5 digits", cat({name, key_entry(TOTP_SHA1, 5, SECRET)}), 0x6A80},
        {"9 digits", cat({name, key_entry(HOTP_SHA1, 9, SECRET)}), 0x6A80},
        {"empty secret", cat({name, key_entry(HOTP_SHA1, 6, {})}), 0x6A80},
        {"secret of 129 bytes", cat({name, key_entry(TOTP_SHA1, 6, Bytes(129, 1))}), 0x6A80},
        {"counter of 3 bytes",
         cat({name, key_entry(HOTP_SHA1, 6, SECRET), props, tlv(0x7A, Bytes{0, 0, 1})}), 0x6A80},
        {"unknown tag", cat({name, key_entry(TOTP_SHA1, 6, SECRET), tlv(0x90, "x")}), 0x6A80},
        {"name twice", cat({name, name, key_entry(TOTP_SHA1, 6, SECRET)}), 0x6A80},
        {"truncated entry", cat({name, Bytes{0x73, 0x10, TOTP_SHA1}}), 0x6A80},
        {"login of 256 bytes",
         cat({name, key_entry(PWS_ONLY, 6, SECRET), Bytes{0x83, 0xFF}, Bytes(255, 'l'),
              Bytes{0x83, 0x01, 'l'}}),
         0x6A80},
    };
    // A new driver per case keeps names put by earlier cases from clashing.
    for (const auto& c : cases) {
        SecretsDriver key;
        EXPECT_EQ(key.send(ins::PUT, c.data).sw, c.sw) << c.what;
    }
}

// With room for two, a put under a name already in use is refused and the entry is left unchanged.
// A third name gets 0x6A84, and deleting one entry frees its place. Labels keep the order in which
// entries were stored.
TEST(Put, NamesAreUniqueAndTheStoreIsBounded) {
    SecretsDriver key(Options{{"max_credentials", 2}});
    ASSERT_EQ(key.put("one", TOTP_SHA1, SECRET), 0x9000);
    EXPECT_EQ(key.put("one", HOTP_SHA1, SECRET), 0x6985) << "never overwritten";
    ASSERT_EQ(key.put("two", TOTP_SHA1, SECRET), 0x9000);
    EXPECT_EQ(key.put("three", TOTP_SHA1, SECRET), 0x6A84);
    ASSERT_EQ(key.send(ins::DELETE, tlv(0x71, "one")).sw, 0x9000);
    EXPECT_EQ(key.put("three", TOTP_SHA1, SECRET), 0x9000);
    EXPECT_EQ(key.labels(), (std::vector<std::string>{"two", "three"}));
}

TEST(Delete, AMissingNameIsNoFailure) {
    SecretsDriver key;
    EXPECT_EQ(key.send(ins::DELETE, tlv(0x71, "nothing")).sw, 0x9000);
    EXPECT_EQ(key.send(ins::DELETE).sw, 0x6A80) << "but a name must be given";
}

// A password-safe entry as the Passwords tab stores and reads it.
class PasswordEntry : public ::testing::Test {
  protected:
    // Every test starts from one password-only entry named mail, with a login, a password and a
    // 0x85 field, and this put must succeed.
    PasswordEntry() {
        EXPECT_EQ(key.put("mail", PWS_ONLY, to_bytes("58314927365184729361"), 6, 0, std::nullopt,
                          cat({tlv(0x83, "alice"), tlv(0x84, "s3cret"), tlv(0x85, "work")})),
                  0x9000);
    }
    Bytes get(std::string_view name) { return key.ok(ins::GET_CREDENTIAL, tlv(0x71, name)); }
    std::uint16_t update(const Bytes& data) { return key.send(ins::UPDATE_CREDENTIAL, data).sw; }

    SecretsDriver key;
};

// A read gives the name, the stored fields and the properties byte, but never the secret. An entry
// with no fields gives just its name and properties.
TEST_F(PasswordEntry, GetGivesTheFieldsButNoSecret) {
    EXPECT_EQ(split_tlv(get("mail")), (std::vector<Tlv>{{0x71, to_bytes("mail")},
                                                        {0x83, to_bytes("alice")},
                                                        {0x84, to_bytes("s3cret")},
                                                        {0x85, to_bytes("work")},
                                                        {0x78, Bytes{0x04}}}));
    EXPECT_EQ(key.send(ins::GET_CREDENTIAL, tlv(0x71, "post")).sw, 0x6A82);
    ASSERT_EQ(key.put("otp", TOTP_SHA1, SECRET), 0x9000);
    EXPECT_EQ(split_tlv(get("otp")),
              (std::vector<Tlv>{{0x71, to_bytes("otp")}, {0x78, Bytes{0x00}}}));
}

TEST_F(PasswordEntry, UpdateChangesOnlyWhatIsSent) {
    // Sending 0x85 alone replaces that field and leaves the 0x83 and 0x84 fields as they were.
    ASSERT_EQ(update(cat({tlv(0x71, "mail"), Bytes{0x78, 0x01, 0x00}, tlv(0x85, "home")})), 0x9000);
    EXPECT_EQ(find_tlv(get("mail"), 0x83), to_bytes("alice"));
    EXPECT_EQ(find_tlv(get("mail"), 0x85), to_bytes("home"));
    // An empty field is sent to clear it.
    ASSERT_EQ(update(cat({tlv(0x71, "mail"), tlv(0x83, "")})), 0x9000);
    EXPECT_EQ(find_tlv(get("mail"), 0x83), std::nullopt);
    EXPECT_EQ(find_tlv(get("mail"), 0x84), to_bytes("s3cret"));
    // The touch flag can be set; the PIN bit is not changed here.
    ASSERT_EQ(update(cat({tlv(0x71, "mail"), Bytes{0x78, 0x01, 0x06}})), 0x9000);
    EXPECT_EQ(find_tlv(get("mail"), 0x78), Bytes{0x05});
}

// The put sets the HOTP counter to 0. The code after the rename differs from the first one, so the
// credential carried over rather than being stored anew with that counter.
TEST_F(PasswordEntry, RenameKeepsTheCredential) {
    ASSERT_EQ(key.put("otp", HOTP_SHA1, SECRET, 6, 0, 0), 0x9000);
    EXPECT_EQ(SecretsDriver::code(key.calculate("otp")), "755224");
    // Old name first, new name right after it, as a host sends them.
    ASSERT_EQ(update(cat({tlv(0x71, "otp"), tlv(0x71, "__otp")})), 0x9000);
    EXPECT_EQ(key.calculate("otp").sw, 0x6A82);
    EXPECT_EQ(SecretsDriver::code(key.calculate("__otp")), "287082");
    EXPECT_EQ(key.labels(), (std::vector<std::string>{"mail", "__otp"}));

    // A rename is refused onto a name in use, to an empty name, with three names, from a missing
    // name, or with a two-byte properties value.
    EXPECT_EQ(update(cat({tlv(0x71, "__otp"), tlv(0x71, "mail")})), 0x6985) << "name in use";
    EXPECT_EQ(update(cat({tlv(0x71, "__otp"), tlv(0x71, "")})), 0x6A80);
    EXPECT_EQ(update(cat({tlv(0x71, "a"), tlv(0x71, "b"), tlv(0x71, "c")})), 0x6A80);
    EXPECT_EQ(update(cat({tlv(0x71, "gone"), tlv(0x71, "b")})), 0x6A82);
    EXPECT_EQ(update(cat({tlv(0x71, "mail"), tlv(0x78, Bytes{0x02, 0x00})})), 0x6A80);
}

// A password-only entry is found but gives no code, so the status is 0x6985, not the 0x6A82 of a
// missing name.
TEST_F(PasswordEntry, NoCodeFromAPasswordEntry) {
    EXPECT_EQ(key.calculate("mail", 1).sw, 0x6985);
}

TEST(Calculate, ChallengeRules) {
    SecretsDriver key;
    ASSERT_EQ(key.put("totp", TOTP_SHA1, SECRET), 0x9000);
    ASSERT_EQ(key.put("hotp", HOTP_SHA1, SECRET), 0x9000);
    ASSERT_EQ(key.put("HmacSlot1", HMAC_SHA1, SECRET), 0x9000);
    // Sends CALCULATE with a name, an optional 0x74 challenge, and P2 defaulting to 0x01.
    auto calculate = [&](std::string_view name, std::optional<Bytes> challenge,
                         std::uint8_t p2 = 0x01) {
        Bytes data = tlv(0x71, name);
        if (challenge)
            data = cat({data, tlv(0x74, *challenge)});
        return key.send(ins::CALCULATE, data, 0x00, p2).sw;
    };
    // A TOTP challenge must be present and 8 bytes long, while HOTP needs none. An HMAC slot takes
    // up to 64 bytes, and P2 0x02 is refused with 0x6A86.
    EXPECT_EQ(calculate("totp", Bytes(4, 0)), 0x6A80) << "a time step is 8 bytes";
    EXPECT_EQ(calculate("totp", std::nullopt), 0x6A80);
    EXPECT_EQ(calculate("hotp", std::nullopt), 0x9000) << "HOTP needs no challenge";
    EXPECT_EQ(calculate("HmacSlot1", Bytes(64, 7)), 0x9000);
    EXPECT_EQ(calculate("HmacSlot1", Bytes(65, 7)), 0x6A80);
    EXPECT_EQ(calculate("none", Bytes(8, 0)), 0x6A82);
    EXPECT_EQ(calculate("totp", Bytes(8, 0), 0x02), 0x6A86);
}

}  // namespace
