// The passphrase (code) of the secrets app: key derivation, challenge-response and its requests.

#include <gtest/gtest.h>

#include "scripted_key.hpp"

using namespace quillbox;
using namespace quillbox::qb3;
using namespace quillbox::qb3::testing;

namespace {

// Step stores its request as std::string, so the SELECT text is copied once here and reused by the
// Validate tests as their first scripted request.
const std::string SELECT(SELECT_REQUEST);
// PBKDF2-HMAC-SHA256("correct horse", "qzkvmwtp", 1000), first 16 bytes, from another
// implementation.
constexpr const char* HORSE_KEY = "58da9db5cfef8d1b804741baac874111";
// HMAC-SHA1 of the challenge 01 02 03 04 05 06 07 08 keyed with HORSE_KEY; it is checked in
// ResponseIsHmacSha1 and then expected verbatim inside the Validate request.
constexpr const char* HORSE_RESPONSE_TO_01_08 = "d622593c89de84f5a14d810886672ad7d18ee464";

SecureBytes text(std::string_view s) {
    return SecureBytes(s);
}

// An empty passphrase is derived like any other rather than refused.
TEST(Passphrase, KeyDerivation) {
    EXPECT_EQ(to_hex(SecretsApp::get_secret_for_passphrase(text("correct horse")).view()),
              HORSE_KEY);
    EXPECT_EQ(to_hex(SecretsApp::get_secret_for_passphrase(text("")).view()),
              "031ec5c55817f49630cb7c5537b90cd5");
}

// get_response_for_secret takes the message first and the key second; the RFC vector pins that
// order, since swapping "Jefe" and the message would give a different digest.
TEST(Passphrase, ResponseIsHmacSha1) {
    // RFC 2202, test case 2.
    EXPECT_EQ(to_hex(SecretsApp::get_response_for_secret(b("what do ya want for nothing?"),
                                                         text("Jefe"))),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(to_hex(SecretsApp::get_response_for_secret(hex("0102030405060708"),
                                                         SecureBytes(hex(HORSE_KEY)))),
              HORSE_RESPONSE_TO_01_08);
}

TEST(Passphrase, SetCodeSendsKeyFreshChallengeAndItsResponse) {
    // Both steps accept any request ("*"), so the random challenge is checked afterwards from
    // key.requests instead of being scripted in advance.
    ScriptedKey key({{"*", "90 00"}, {"*", "90 00"}});
    auto app = key.app();
    app.set_code(text("correct horse"));
    app.set_code(text("correct horse"));
    ASSERT_EQ(key.requests.size(), 2u);

    std::vector<Bytes> challenges;
    for (const auto& request : key.requests) {
        // Length trace: 5 header bytes, then the Key entry 2 + 1 + 16 = 19 (a leading 21 byte
        // before the 16 key bytes), the Challenge entry 2 + 8 = 10 and the Response entry 2 + 20 =
        // 22; the header's last byte 0x33 is 51 = 19 + 10 + 22.
        ASSERT_EQ(request.size(), 5u + 19 + 10 + 22);
        EXPECT_EQ(Bytes(request.begin(), request.begin() + 5), hex("00 03 00 00 33"));
        auto entries = tlv_decode(ByteView(request).subspan(5));
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0], Tlv(Tag::Key, hex(std::string("21") + HORSE_KEY)));
        EXPECT_EQ(entries[1].tag, static_cast<std::uint8_t>(Tag::Challenge));
        ASSERT_EQ(entries[1].value.size(), 8u);
        // The response must be the HMAC of the very challenge sent in the same request, keyed with
        // the derived key.
        EXPECT_EQ(entries[2],
                  Tlv(Tag::Response, SecretsApp::get_response_for_secret(
                                         entries[1].value.view(), SecureBytes(hex(HORSE_KEY)))));
        challenges.push_back(entries[1].value.bytes());
    }
    // Two calls with the same passphrase still carry different challenges, so a challenge is drawn
    // afresh on each set_code.
    EXPECT_NE(challenges[0], challenges[1]);
    // lines is filled by the logger that ScriptedKey::app hands to the client.
    EXPECT_EQ(key.lines.front(), "Sending Instruction.SetCode");
}

TEST(Passphrase, ClearCodeSendsAnEmptyKey) {
    // Clearing sends SetCode with only an empty Key entry: length 02, then tag 73 with length 00.
    ScriptedKey key({{"00 03 00 00 02 73 00", "90 00"}});
    auto app = key.app();
    app.clear_code();
    EXPECT_TRUE(key.finished());
}

TEST(Passphrase, ValidateAnswersTheChallengeOfAFreshSelect) {
    // The SELECT answer carries version 4.11.0, algorithm 01 and the 8-byte challenge 01 to 08;
    // the Validate request must hold the HMAC of that challenge under the key derived from
    // "correct horse" (tag 75, 0x14 = 20 bytes), then the same challenge (tag 74), for a length of
    // 0x20 = 22 + 10.
    ScriptedKey key({{SELECT, "90 00 79 03 04 0B 00 7B 01 01 74 08 01 02 03 04 05 06 07 08"},
                     {std::string("00 A3 00 00 20 75 14 ") + HORSE_RESPONSE_TO_01_08 +
                          " 74 08 01 02 03 04 05 06 07 08",
                      "90 00 75 01 AA"}});
    auto app = key.app();
    // validate issues its own SELECT to get the challenge, and here the two scripted steps are all
    // it sends.
    app.validate(text("correct horse"));
    EXPECT_TRUE(key.finished());

    // validate_raw takes the challenge (CC) first and the response (BB) second, yet writes the
    // Response entry 75 before the Challenge entry 74; the length 06 is 3 + 3.
    ScriptedKey raw({{"00 A3 00 00 06 75 01 BB 74 01 CC", "90 00 75 01 AA 74 00"}});
    auto app2 = raw.app();
    // It returns the entries decoded after the status bytes, keeping an empty entry (74 00) rather
    // than dropping it.
    EXPECT_EQ(app2.validate_raw(hex("CC"), hex("BB")),
              (std::vector<Tlv>{Tlv(0x75, hex("AA")), Tlv(0x74, ByteView{})}));
}

TEST(Passphrase, ValidateRefusesAKeyWithoutPassphrase) {
    struct Case {
        const char* select;
        const char* text;
    };
    // Only an algorithm value of exactly the one byte 01 passes: a missing algorithm, 02, or the
    // two bytes 01 00 give the SHA1 message even when a challenge is present; the challenge is
    // only checked after that, as the last case shows.
    const Case cases[] = {
        {"90 00 79 03 04 0B 00", "For the authentication only SHA1 is supported"},
        {"90 00 74 08 01 02 03 04 05 06 07 08", "For the authentication only SHA1 is supported"},
        {"90 00 7B 01 02 74 08 01 02 03 04 05 06 07 08",
         "For the authentication only SHA1 is supported"},
        {"90 00 7B 02 01 00 74 08 01 02 03 04 05 06 07 08",
         "For the authentication only SHA1 is supported"},
        {"90 00 7B 01 01",
         "There is some problem with the device's state. Challenge is not available."},
    };
    for (const auto& c : cases) {
        ScriptedKey key({{SELECT, c.select}});
        auto app = key.app();
        try {
            app.validate(text("x"));
            ADD_FAILURE() << c.select;
        } catch (const SecretsAppUsageError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        // finished() holds after the SELECT step alone, so a refused validate sends no Validate
        // request.
        EXPECT_TRUE(key.finished());
    }
}

}  // namespace
