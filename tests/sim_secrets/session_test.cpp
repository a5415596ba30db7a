// SELECT, the passphrase of the older protocol, reset, and the scenario options.
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include "quillbox/errors.hpp"
#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

// Drives the simulated secrets applet through a test driver: SELECT answers, the older protocol's
// passphrase, the reset command and the scenario options that build the applet. Each test creates
// its own driver, so no state carries from one test to the next. The passphrase tests set a key
// with SET_CODE, then answer the challenge each SELECT draws with HMAC-SHA1 of it under that key.
// hmac_sha1 computes that into a 20-byte buffer, the SHA-1 digest size. Status words are compared
// as numbers, with 0x9000 marking success.
Bytes hmac_sha1(const Bytes& key, const Bytes& message) {
    Bytes out(20);
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         out.data(), &length);
    return out;
}

TEST(Select, AnswerCarriesVersionSaltAndSerial) {
    // The serial and salt come from the options; the answer holds three records in order, the salt
    // under tag 0x71 with its 8 bytes unchanged and the serial under tag 0x8f.
    SecretsDriver key(Options{{"serial", "1a2b3c4d"}, {"salt", "0102030405060708"}});
    EXPECT_EQ(to_hex(key.select()),
              "7903040b00"
              "71080102030405060708"
              "8f041a2b3c4d");
    // Setting a PIN adds one record between the salt and the serial, so the whole answer is
    // compared again.
    ASSERT_EQ(key.set_pin("1234"), 0x9000);
    EXPECT_EQ(to_hex(key.select()),
              "7903040b00"
              "71080102030405060708"
              "820108"
              "8f041a2b3c4d");
}

TEST(Select, ResetDrawsANewSalt) {
    SecretsDriver key(Options{{"salt", "0102030405060708"}});
    // The reset is sent with these two parameter bytes; it answers 0x9000 and replaces the salt
    // given in the options.
    ASSERT_EQ(key.send(ins::RESET, {}, 0xDE, 0xAD).sw, 0x9000);
    const auto salt = find_tlv(key.select(), 0x71);
    ASSERT_TRUE(salt.has_value());
    EXPECT_EQ(salt->size(), 8u);
    // A fresh random 8-byte salt could match the configured one only by a one in 2^64 chance.
    EXPECT_NE(to_hex(*salt), "0102030405060708");
}

class Passphrase : public ::testing::Test {
  protected:
    // Every test of the fixture starts with a passphrase set: record 0x73 carries a leading byte
    // and the 16-byte key, 0x74 a challenge, and 0x75 the HMAC of that challenge under the key,
    // which proves the host holds the key. key_bytes is declared before key, so both are ready
    // here.
    Passphrase() {
        const Bytes challenge = from_hex("0011223344556677");
        const Bytes data = cat({tlv(0x73, cat({Bytes{0x21}, key_bytes})), tlv(0x74, challenge),
                                tlv(0x75, hmac_sha1(key_bytes, challenge))});
        EXPECT_EQ(key.send(ins::SET_CODE, data).sw, 0x9000);
    }
    // What a host sends after SELECT: its answer to the key's challenge, and its own challenge.
    Answer validate(const Bytes& key_challenge, const Bytes& secret) {
        // `secret` may be wrong on purpose; the host challenge sent along lets the key prove
        // itself back.
        return key.send(ins::VALIDATE, cat({tlv(0x75, hmac_sha1(secret, key_challenge)),
                                            tlv(0x74, host_challenge)}));
    }

    const Bytes key_bytes = from_hex("000102030405060708090a0b0c0d0e0f");
    const Bytes host_challenge = from_hex("a1a2a3a4a5a6a7a8");
    SecretsDriver key;
};

TEST_F(Passphrase, SelectOffersAFreshChallengeAndCommandsWaitForTheAnswer) {
    const Bytes first = key.select();
    const auto challenge = find_tlv(first, 0x74);
    ASSERT_TRUE(challenge.has_value());
    EXPECT_EQ(challenge->size(), 8u);
    EXPECT_EQ(find_tlv(first, 0x7B), Bytes{0x01});
    // Two SELECTs in a row give different challenges.
    EXPECT_NE(find_tlv(key.select(), 0x74), challenge);

    // Until the challenge is answered, both listing and setting a PIN are refused with 0x6982.
    EXPECT_EQ(key.send(ins::LIST).sw, 0x6982);
    EXPECT_EQ(key.set_pin("1234"), 0x6982);

    // Only the challenge of the latest SELECT counts, since each SELECT draws a new one.
    const Bytes current = *find_tlv(key.select(), 0x74);
    const Answer answer = validate(current, key_bytes);
    ASSERT_EQ(answer.sw, 0x9000);
    // The key answers with a 0x75 record of length 20 holding HMAC-SHA1 of the host's challenge
    // under the same key.
    EXPECT_EQ(answer.data, cat({Bytes{0x75, 20}, hmac_sha1(key_bytes, host_challenge)}))
        << "the key proves itself";
    EXPECT_EQ(key.send(ins::LIST).sw, 0x9000);
    key.select();
    EXPECT_EQ(key.send(ins::LIST).sw, 0x6982) << "each SELECT asks again";
}

TEST_F(Passphrase, WrongAnswerAndReplayAreRefused) {
    const Bytes current = *find_tlv(key.select(), 0x74);
    // A wrong secret gives 0x6300 and uses up the challenge, so the right answer to it is then
    // refused with 0x6985 and the session stays locked.
    EXPECT_EQ(validate(current, from_hex("ffffffffffffffffffffffffffffffff")).sw, 0x6300);
    EXPECT_EQ(validate(current, key_bytes).sw, 0x6985) << "a challenge is answered once";
    EXPECT_EQ(key.send(ins::LIST).sw, 0x6982);
}

TEST_F(Passphrase, ClearedByClearCodeOrByReset) {
    // Clearing the passphrase needs a validated session, so the challenge is answered first. An
    // empty 0x73 record then removes the passphrase, after which SELECT offers no challenge and
    // commands run without validation.
    ASSERT_EQ(validate(*find_tlv(key.select(), 0x74), key_bytes).sw, 0x9000);
    ASSERT_EQ(key.send(ins::SET_CODE, tlv(0x73, Bytes{})).sw, 0x9000);
    EXPECT_EQ(find_tlv(key.select(), 0x74), std::nullopt);
    EXPECT_EQ(key.send(ins::LIST).sw, 0x9000);

    SecretsDriver other;
    const Bytes challenge = from_hex("0011223344556677");
    ASSERT_EQ(other
                  .send(ins::SET_CODE,
                        cat({tlv(0x73, cat({Bytes{0x21}, key_bytes})), tlv(0x74, challenge),
                             tlv(0x75, hmac_sha1(key_bytes, challenge))}))
                  .sw,
              0x9000);
    // This SELECT leaves the second driver waiting for an answer, so the reset that follows runs
    // without one.
    other.select();
    // The way back for a user who forgot the passphrase.
    EXPECT_EQ(other.send(ins::RESET, {}, 0xDE, 0xAD).sw, 0x9000);
    EXPECT_EQ(find_tlv(other.select(), 0x74), std::nullopt);
}

TEST(SetCode, RefusesAKeyTheHostDidNotProve) {
    SecretsDriver key;
    const Bytes secret(16, 0x42);
    const Bytes challenge(8, 0x01);
    // An all-zero HMAC is not the proof for this key and challenge, so SET_CODE answers 0x6A80 and
    // stores nothing. The refused VALIDATE and the challenge-free SELECT that follow show this.
    EXPECT_EQ(key.send(ins::SET_CODE, cat({tlv(0x73, cat({Bytes{0x21}, secret})),
                                           tlv(0x74, challenge), tlv(0x75, Bytes(20, 0))}))
                  .sw,
              0x6A80);
    EXPECT_EQ(key.send(ins::VALIDATE, cat({tlv(0x75, Bytes(20, 0)), tlv(0x74, challenge)})).sw,
              0x6985)
        << "no passphrase to validate";
    EXPECT_EQ(find_tlv(key.select(), 0x74), std::nullopt);
}

TEST(Options, ScenarioCredentialsAndPinState) {
    SecretsDriver key(
        {{"version", "4.11.0"},
         {"pin", "2468"},
         {"pin_counter", 2},
         {"credentials",
          {{{"name", "mail"}, {"login", "bob"}, {"password", "pw"}, {"comment", "c"}},
           {{"name", "rfc"},
            {"kind", "HOTP"},
            {"secret", "3132333435363738393031323334353637383930"},
            {"counter", 3}},
           {{"name", "hidden"}, {"kind", "TOTP"}, {"secret", "00"}, {"pin_protected", true}}}}});
    EXPECT_EQ(key.pin_counter(), 2);
    // The pin_protected credential stays out of the list until the PIN is verified; then it
    // follows the other two in the order given.
    EXPECT_EQ(key.labels(), (std::vector<std::string>{"mail", "rfc"}));
    // The HOTP code is computed from the scenario's secret at its stored counter of 3.
    EXPECT_EQ(SecretsDriver::code(key.calculate("rfc")), "969429");
    ASSERT_EQ(key.verify_pin("2468"), 0x9000);
    EXPECT_EQ(key.labels(), (std::vector<std::string>{"mail", "rfc", "hidden"}));
    // Credentials are looked up by a 0x71 name record, and the 0x83 record of the answer carries
    // the login.
    EXPECT_EQ(find_tlv(key.ok(ins::GET_CREDENTIAL, tlv(0x71, "mail")), 0x83), to_bytes("bob"));
}

TEST(Options, BadScenariosAreRefusedWithoutEchoingSecrets) {
    const nlohmann::json bad[] = {
        {{"versions", "4.11.0"}},
        {{"version", "4.11"}},
        {{"version", "4.256.0"}},
        {{"version", 4}},
        {{"salt", "0102"}},
        {{"serial", "xyz"}},
        {{"pin", "12"}},
        {{"pin_counter", 1}},
        {{"pin", "1234"}, {"pin_attempts", 3}, {"pin_counter", 4}},
        {{"max_credentials", 0}},
        {{"response_chunk", 8000}},
        {{"credentials", {{{"kind", "TOTP"}, {"secret", "00"}}}}},
        {{"credentials", {{{"name", "x"}, {"kind", "TOTP"}}}}},
        {{"credentials", {{{"name", "x"}, {"kind", "TOTP"}, {"secret", "zz-topsecret"}}}}},
        {{"credentials", {{{"name", "x"}, {"pin_protected", true}}}}},
        {{"credentials", {{{"name", "x"}}, {{"name", "x"}}}}},
        {{"version", "4.10.0"}, {"credentials", {{{"name", "x"}}}}},
        {{"credentials", {{{"name", "x"}, {"colour", "red"}}}}},
    };
    // Each malformed scenario must make the factory throw ValueError. The cases range from an
    // unknown option or an out-of-range version to duplicate credential names and an unknown
    // credential field. A normal return records a failure with the options, and any other
    // exception type escapes and fails the test.
    for (const auto& options : bad) {
        try {
            quillbox::sim::make_secrets_applet(options);
            ADD_FAILURE() << options.dump();
        } catch (const ValueError& failure) {
            // The hex secret with invalid characters holds this word, so no message may repeat a
            // secret value it rejected.
            EXPECT_EQ(std::string(failure.what()).find("topsecret"), std::string::npos);
        }
    }
}

}  // namespace
