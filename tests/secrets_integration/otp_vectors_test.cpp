// The codes of the standards' test vectors, computed by the virtual key through the whole stack:
// register and calculate of the client, the SECRETS vendor command, CTAPHID, the HID seam.
#include "key_fixture.hpp"

using namespace secrets_integration;
using quillbox::qb3::Algorithm;
using quillbox::qb3::Kind;

namespace {

// RFC 4226, Appendix D: the secret "12345678901234567890", counters 0 to 9.
constexpr const char* RFC4226_SECRET = "12345678901234567890";
constexpr const char* RFC4226_CODES[] = {"755224", "287082", "359152", "969429", "338314",
                                         "254676", "287922", "162583", "399871", "520489"};

TEST_F(SecretsKeyTest, HotpCodesOfRfc4226FollowTheKeysCounter) {
    plug();
    app().register_credential(bytes("rfc4226"), otp(Kind::Hotp, RFC4226_SECRET));
    auto from_five = otp(Kind::Hotp, RFC4226_SECRET);
    from_five.initial_counter_value = 5;
    app().register_credential(bytes("from-5"), from_five);

    for (const char* expected : RFC4226_CODES) {
        // The key counts: a challenge sent along changes nothing, and a new opening keeps the
        // counter.
        EXPECT_EQ(to_string(app().calculate(bytes("rfc4226"), 12345).view()), expected);
        reopen();
    }
    for (int i = 5; i < 10; ++i)
        EXPECT_EQ(to_string(app().calculate(bytes("from-5")).view()), RFC4226_CODES[i]);
}

// RFC 6238, Appendix B: 8 digits, 30-second steps, the seed repeated to the hash's size.
TEST_F(SecretsKeyTest, TotpCodesOfRfc6238ForSha1AndSha256) {
    plug();
    app().register_credential(bytes("sha1"),
                              otp(Kind::Totp, "12345678901234567890", 8, Algorithm::Sha1));
    app().register_credential(
        bytes("sha256"), otp(Kind::Totp, "12345678901234567890123456789012", 8, Algorithm::Sha256));

    struct Vector {
        std::uint64_t time;
        const char* sha1;
        const char* sha256;
    };
    const Vector vectors[] = {
        {59, "94287082", "46119246"},         {1111111109, "07081804", "68084774"},
        {1111111111, "14050471", "67062674"}, {1234567890, "89005924", "91819424"},
        {2000000000, "69279037", "90698825"}, {20000000000, "65353130", "77737706"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.time);
        EXPECT_EQ(to_string(app().calculate(bytes("sha1"), v.time / 30).view()), v.sha1);
        EXPECT_EQ(to_string(app().calculate(bytes("sha256"), v.time / 30).view()), v.sha256);
    }
    // The same step always gives the same code: TOTP keeps no counter.
    EXPECT_EQ(to_string(app().calculate(bytes("sha1"), 59 / 30).view()), "94287082");
}

TEST_F(SecretsKeyTest, CodesKeepTheirLeadingZerosAndDigitCount) {
    plug();
    // RFC 6238 at 1111111109 gives 07081804 with 8 digits; its last 6 are 081804 and 7 give
    // 7081804: the truncation is the same, only the modulus changes.
    for (std::uint8_t digits : {6, 7, 8}) {
        const std::string name = "d" + std::to_string(digits);
        app().register_credential(bytes(name), otp(Kind::Totp, "12345678901234567890", digits));
    }
    EXPECT_EQ(to_string(app().calculate(bytes("d6"), 1111111109 / 30).view()), "081804");
    EXPECT_EQ(to_string(app().calculate(bytes("d7"), 1111111109 / 30).view()), "7081804");
    EXPECT_EQ(to_string(app().calculate(bytes("d8"), 1111111109 / 30).view()), "07081804");
}

}  // namespace
