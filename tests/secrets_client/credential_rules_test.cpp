// The credential rules every entry point applies (the window's forms, the companion, enrolment
// links): one table of typed values and the rule each one breaks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillbox/qb3/credential_rules.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::qb3;

std::optional<std::string> none() {
    return std::nullopt;
}

TEST(CredentialRules, NamesAndTexts) {
    // Two lone UTF-8 lead bytes. The table still counts them as two characters, so the short-name
    // rule applies to malformed text as well.
    const std::string two_byte(2, '\xc3');  // not UTF-8: two characters of one byte each
    struct Case {
        std::string name;
        std::optional<std::string> problem;
    };
    // The lower bound counts characters and the upper bound counts bytes. "éé" is four bytes yet
    // still too short. Sixty-four "é" are only 64 characters but 128 bytes, so they are too long.
    // 127 bytes is the largest name accepted.
    const Case cases[] = {
        {"", "Enter a Credential Name"},
        {"a", "Credential Name is too short"},
        {"ab", "Credential Name is too short"},
        {"abc", none()},
        {"\xc3\xa9\xc3\xa9", "Credential Name is too short"},  // two characters, four bytes
        {"\xc3\xa9\xc3\xa9\xc3\xa9", none()},
        {two_byte, "Credential Name is too short"},
        {std::string(127, 'n'), none()},
        {std::string(128, 'n'), "Credential Name is too long"},
        {[] {
             std::string text;
             for (int i = 0; i < 64; ++i)
                 text += "\xc3\xa9";
             return text;
         }(),
         "Credential Name is too long"},  // 64 characters, 128 bytes
    };
    // The byte count is streamed instead of the name because several names are unprintable, and
    // the count still shows which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(name_problem(c.name), c.problem) << c.name.size() << " bytes";

    // Username, password and comment share one limit: 127 passes, and 128 is reported under the
    // field's own label.
    EXPECT_EQ(text_problem(CredentialText::Login, 127), none());
    EXPECT_EQ(text_problem(CredentialText::Login, 128), "Username is too long");
    EXPECT_EQ(text_problem(CredentialText::Password, 128), "Password is too long");
    EXPECT_EQ(text_problem(CredentialText::Comment, 128), "Comment is too long");
}

TEST(CredentialRules, Secrets) {
    struct Case {
        Kind kind;
        std::string typed;
        std::vector<std::string> problems;
        std::string decoded;  // when it is Base32
    };
    // Thirty-two Base32 'A' characters carry 160 zero bits, which is why the expected decoded HMAC
    // secret is 20 zero bytes.
    const std::string hmac(32, 'A');
    // "GEZDGNA=" has seven significant characters, 35 bits, of which 32 form the four bytes
    // "1234". Where an HMAC row has two problems, the length problem comes first, and the vector
    // compare checks that order.
    const Case cases[] = {
        // As people copy them: either case, grouped by blanks or "-", padded or not.
        {Kind::Totp, "gezd gnbv-gy3t qojq", {}, "1234567890"},
        {Kind::Totp, "GEZDGNBVGY3TQOJQ", {}, "1234567890"},
        {Kind::Totp, "GEZDGNA=", {}, "1234"},
        {Kind::Hotp, "GEZDGNA", {}, "1234"},
        // One character beyond a multiple of 8 cannot be padded into Base32.
        {Kind::Totp, "GEZDGNBVG", {SECRET_NOT_BASE32}, ""},
        {Kind::Totp, "GEZDGNB!", {SECRET_NOT_BASE32}, ""},
        {Kind::Totp, "GEZ=DGNB", {SECRET_NOT_BASE32}, ""},
        {Kind::Hotp, "g\xc3\xa9zd", {"Invalid character in Secret"}, ""},
        {Kind::Totp, " - ", {"Enter a Secret"}, ""},
        {Kind::Hmac, hmac, {}, std::string(20, '\0')},
        {Kind::Hmac, "GEZDGNBV", {"The HMAC-Secret is not 32 chars long"}, ""},
        {Kind::Hmac, "GEZDGNB!", {"The HMAC-Secret is not 32 chars long", SECRET_NOT_BASE32}, ""},
        {Kind::Hmac, "", {"The HMAC-Secret is not 32 chars long", "Enter a Secret"}, ""},
        // A password-only entry has no secret to check.
        {Kind::NotSet, "anything", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(secret_problems(c.kind, to_bytes(c.typed)), c.problems);
        // Every row is decoded, but the result is checked only when no problem is expected and the
        // kind has a secret. Rows with problems may decode to anything.
        const auto secret = read_base32_secret(to_bytes(c.typed));
        if (c.problems.empty() && c.kind != Kind::NotSet) {
            ASSERT_TRUE(secret);
            EXPECT_EQ(secret->text(), c.decoded);
        }
    }
}

TEST(CredentialRules, DigitsHashAndCounter) {
    EXPECT_EQ(digits_problem(6), none());
    EXPECT_EQ(digits_problem(8), none());
    // The message repeats the rejected count itself, including 0 and 256.
    for (std::uint64_t digits : {0, 5, 7, 9, 256})
        EXPECT_EQ(digits_problem(digits), "The key gives codes of 6 or 8 digits only, not of " +
                                              std::to_string(digits) + " digits");
    // SHA1 and SHA256 pass; SHA512 is the one algorithm shown refused, with the name in the
    // message.
    EXPECT_EQ(algorithm_problem(Algorithm::Sha1), none());
    EXPECT_EQ(algorithm_problem(Algorithm::Sha256), none());
    EXPECT_EQ(algorithm_problem(Algorithm::Sha512),
              "The key computes codes with SHA1 or SHA256 only, not with SHA512");

    struct Counter {
        std::string typed;
        std::optional<std::uint64_t> value;
    };
    // Only plain decimal digits in the 32-bit range are read. 4294967295 (2^32−1) is the largest;
    // signs, a leading blank, exponent form, 2^32 and a value past 64 bits all give no value.
    const Counter counters[] = {
        {"0", 0},
        {"4294967295", 4294967295},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : counters)
        EXPECT_EQ(read_counter(c.typed), c.value) << c.typed;
    // The 32-bit limit is a HOTP rule. A TOTP credential accepts only 0, and any other value draws
    // a message of its own.
    EXPECT_EQ(counter_problem(Kind::Hotp, 4294967295), none());
    EXPECT_EQ(counter_problem(Kind::Hotp, 4294967296), COUNTER_RULE);
    EXPECT_EQ(counter_problem(Kind::Totp, 0), none());
    EXPECT_EQ(counter_problem(Kind::Totp, 1), "Only HOTP credentials have a counter");
}

}  // namespace
