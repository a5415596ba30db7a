// Published test vectors computed through the app: the key must give the codes the standards
// give, whatever the host's arithmetic.
#include <gtest/gtest.h>

#include "secrets_driver.hpp"

using namespace quillbox;
using namespace quillbox::sim::testing;

namespace {

const Bytes RFC_SHA1_SECRET = to_bytes("12345678901234567890");
const Bytes RFC_SHA256_SECRET = to_bytes("12345678901234567890123456789012");

// RFC 4226 Appendix D: the truncated value and the 6-digit code of counts 0 to 9.
struct HotpVector {
    std::uint32_t truncated;
    const char* code;
};
const HotpVector RFC4226_VECTORS[] = {
    {1284755224, "755224"}, {1094287082, "287082"}, {137359152, "359152"},  {1726969429, "969429"},
    {1640338314, "338314"}, {868254676, "254676"},  {1918287922, "287922"}, {82162583, "162583"},
    {673399871, "399871"},  {645520489, "520489"},
};

TEST(OtpVectors, HotpSha1CountsUpFromTheInitialCounter) {
    SecretsDriver key;
    ASSERT_EQ(key.put("rfc4226", HOTP_SHA1, RFC_SHA1_SECRET, 6, 0, 0), 0x9000);
    for (const auto& vector : RFC4226_VECTORS) {
        // The host sends no meaningful challenge for HOTP: the key's own counter is used.
        const auto answer = key.calculate("rfc4226", 12345);
        ASSERT_EQ(answer.sw, 0x9000);
        EXPECT_EQ(answer.digits, 6);
        EXPECT_EQ(answer.value, vector.truncated);
        EXPECT_EQ(SecretsDriver::code(answer), vector.code);
    }
}

TEST(OtpVectors, HotpStartsAtTheGivenInitialCounter) {
    SecretsDriver key;
    ASSERT_EQ(key.put("late", HOTP_SHA1, RFC_SHA1_SECRET, 6, 0, 7), 0x9000);
    EXPECT_EQ(SecretsDriver::code(key.calculate("late")), "162583");
    EXPECT_EQ(SecretsDriver::code(key.calculate("late")), "399871");
}

// RFC 6238 Appendix B, 8 digits, time steps of 30 seconds.
struct TotpVector {
    std::uint64_t unix_time;
    const char* sha1;
    const char* sha256;
};
const TotpVector RFC6238_VECTORS[] = {
    {59, "94287082", "46119246"},         {1111111109, "07081804", "68084774"},
    {1111111111, "14050471", "67062674"}, {1234567890, "89005924", "91819424"},
    {2000000000, "69279037", "90698825"}, {20000000000, "65353130", "77737706"},
};

TEST(OtpVectors, TotpSha1AndSha256) {
    SecretsDriver key;
    ASSERT_EQ(key.put("sha1", TOTP_SHA1, RFC_SHA1_SECRET, 8), 0x9000);
    ASSERT_EQ(key.put("sha256", TOTP_SHA256, RFC_SHA256_SECRET, 8), 0x9000);
    for (const auto& vector : RFC6238_VECTORS) {
        SCOPED_TRACE(vector.unix_time);
        const std::uint64_t step = vector.unix_time / 30;
        EXPECT_EQ(SecretsDriver::code(key.calculate("sha1", step)), vector.sha1);
        EXPECT_EQ(SecretsDriver::code(key.calculate("sha256", step)), vector.sha256);
    }
}

TEST(OtpVectors, HotpSha256MatchesTheTotpOfTheSameStep) {
    // HOTP and TOTP share the computation: counter n gives the code of time step n.
    SecretsDriver key;
    ASSERT_EQ(key.put("h256", HOTP_SHA256, RFC_SHA256_SECRET, 8, 0, 1), 0x9000);
    EXPECT_EQ(SecretsDriver::code(key.calculate("h256")), "46119246");
}

TEST(OtpVectors, FullResponseIsTheWholeMac) {
    // P2 0x00 asks for the whole MAC after the digits byte; RFC 2202 test case 2 for HMAC-SHA1.
    SecretsDriver key;
    ASSERT_EQ(key.put("HmacSlot2", HMAC_SHA1, to_bytes("Jefe")), 0x9000);
    const Answer answer = key.send(
        ins::CALCULATE, cat({tlv(0x71, "HmacSlot2"), tlv(0x74, "what do ya want for nothing?")}),
        0x00, 0x00);
    ASSERT_EQ(answer.sw, 0x9000);
    EXPECT_EQ(to_hex(answer.data), "751506effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(OtpVectors, ReverseHotpAcceptsEachCodeOnceInOrder) {
    SecretsDriver key;
    ASSERT_EQ(key.put("reverse", REVERSE_SHA1, RFC_SHA1_SECRET, 6, 0, 0), 0x9000);
    auto verify = [&](std::uint32_t code) {
        Bytes value;
        append_be32(value, code);
        return key.send(ins::VERIFY_CODE, cat({tlv(0x71, "reverse"), tlv(0x75, value)})).sw;
    };
    EXPECT_EQ(verify(287082), 0x6300) << "a code ahead of the counter";
    EXPECT_EQ(verify(755224), 0x9000);
    EXPECT_EQ(verify(755224), 0x6300) << "a code used twice";
    EXPECT_EQ(verify(287082), 0x9000);
    EXPECT_EQ(verify(359152), 0x9000);
    // The key never hands out the codes it checks.
    EXPECT_EQ(key.calculate("reverse").sw, 0x6985);
}

}  // namespace
