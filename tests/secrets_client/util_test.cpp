// Base32 (RFC 4648) and Semantic Versioning 2.0.0.

#include <gtest/gtest.h>

#include "quillbox/util/base32.hpp"
#include "quillbox/util/semver.hpp"

using namespace quillbox;
using namespace quillbox::util;

namespace {

// Padding fills the last group to 8 characters: 1 byte gives 6 '=', 2 give 4, 3 give 3, 4 give 1,
// and 5 need none.
TEST(Base32, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base32_encode(to_bytes(plain)), encoded);
        EXPECT_EQ(base32_decode(encoded), to_bytes(plain));
    }
}

// Each length from 0 to 255 is round-tripped, with byte values descending from 255 to 1.
TEST(Base32, RoundTripOfEveryByteAndLength) {
    Bytes data;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(base32_decode(base32_encode(data)), data) << i;
        data.push_back(static_cast<std::uint8_t>(255 - i));
    }
    // 20 random bytes make 32 characters without padding, as for an HMAC secret.
    EXPECT_EQ(base32_encode(Bytes(20, 0xFF)).size(), 32u);
    EXPECT_EQ(base32_encode(Bytes(20, 0xFF)).find('='), std::string::npos);
}

TEST(Base32, RefusesBadText) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The valid padding counts are 0, 1, 3, 4 and 6, as in the vectors above; 2, 5, 7, all
    // padding, or a length off a multiple of 8 give "Incorrect padding", while any character
    // outside A to Z and 2 to 7, including '=' before the end, a blank or a non-ASCII byte, gives
    // "Non-base32 digit found".
    const Case cases[] = {
        {"MZXW6YT", "Incorrect padding"},   // not a multiple of 8
        {"M=======", "Incorrect padding"},  // 7 padding characters
        {"MZX=====", "Incorrect padding"},  // 5
        {"MZXW6Y==", "Incorrect padding"},  // 2
        {"========", "Incorrect padding"},
        {"MZXW6YT1", "Non-base32 digit found"},  // 1 is not in the alphabet
        {"MZ=W6YTB", "Non-base32 digit found"},  // padding in the middle
        {"MZXW 6YT", "Non-base32 digit found"},
        {"mzxw6ytb", "Non-base32 digit found"},  // lower case only on request
        {"MZXW6YT\xC3", "Non-base32 digit found"},
    };
    for (const auto& c : cases) {
        try {
            base32_decode(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Base32Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
    // The second argument true lets lower-case letters decode.
    EXPECT_EQ(base32_decode("mzxw6ytboi======", true), to_bytes("foobar"));
}

TEST(Base32, PaddingTypedInput) {
    // base32_pad appends '=' up to the next multiple of 8: 5 characters get 3, 8 stay as they are,
    // and empty stays empty.
    EXPECT_EQ(base32_pad("MZXW6"), "MZXW6===");
    EXPECT_EQ(base32_pad("MZXW6YTB"), "MZXW6YTB");
    EXPECT_EQ(base32_pad(""), "");
    // The 32 lower-case characters need no padding and decode only because lower case is allowed.
    EXPECT_EQ(base32_decode(base32_pad("gezdgnbvgy3tqojqgezdgnbvgy3tqojq"), true),
              to_bytes("12345678901234567890"));
    // One character beyond a multiple of 8 can never be valid.
    EXPECT_THROW(base32_decode(base32_pad("GEZDGNBVG")), Base32Error);
}

TEST(SemVer, ParsesValidVersions) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre, build;
    };
    // Pre-release identifiers follow '-' and build identifiers follow '+', each split on dots;
    // alphanumeric and build identifiers may keep leading zeros, and to_string gives back the
    // input exactly.
    const Case cases[] = {
        {"0.0.0", 0, 0, 0, {}, {}},
        {"4.11.0", 4, 11, 0, {}, {}},
        {"1.2.3-rc.1", 1, 2, 3, {"rc", "1"}, {}},
        {"1.2.3-0A.is.legal", 1, 2, 3, {"0A", "is", "legal"}, {}},
        {"1.2.3+build.007", 1, 2, 3, {}, {"build", "007"}},
        {"1.0.0-alpha-a.b-c+001", 1, 0, 0, {"alpha-a", "b-c"}, {"001"}},
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.text);
        EXPECT_EQ(v.major(), c.major) << c.text;
        EXPECT_EQ(v.minor(), c.minor) << c.text;
        EXPECT_EQ(v.patch(), c.patch) << c.text;
        EXPECT_EQ(v.prerelease(), c.pre) << c.text;
        EXPECT_EQ(v.build(), c.build) << c.text;
        EXPECT_EQ(v.to_string(), c.text);
    }
}

TEST(SemVer, RefusesInvalidVersions) {
    // Refused: other than three core numbers, leading zeros in numeric core or pre-release parts,
    // empty identifiers, characters outside digits, letters and '-', surrounding blanks, a 'v'
    // prefix, a major of 2^64, and a second '+'. Each message is the input followed by " is not
    // valid SemVer string".
    const char* invalid[] = {
        "",
        "unknown",
        "4.11",
        "4",
        "1.2.3.4",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "1.2.3-",
        "1.2.3-01",
        "1.2.3-a..b",
        "1.2.3+",
        "1.2.3+a..b",
        "1.2.3-a_b",
        "v1.2.3",
        " 1.2.3",
        "1.2.3 ",
        "-1.2.3",
        "1.2.-3",
        "18446744073709551616.0.0",
        "1.2.3+build+again",
    };
    for (const char* text : invalid) {
        try {
            SemVer::parse(text);
            ADD_FAILURE() << text;
        } catch (const SemVerError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(text) + " is not valid SemVer string");
        }
    }
}

TEST(SemVer, PrecedenceOrder) {
    // The example chain of the SemVer 2.0.0 text, then larger cores.
    const char* ascending[] = {
        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
        "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0",
        "4.10.5",       "4.11.0",        "10.0.0",
    };
    const auto count = std::size(ascending);
    // Every ordered pair is compared, so < and == must agree with list position both ways: numeric
    // identifiers compare as numbers (beta.2 < beta.11), numeric ranks below alphanumeric (alpha.1
    // < alpha.beta), a pre-release ranks below its release, and 10.0.0 ranks above 4.11.0.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < count; ++j) {
            auto a = SemVer::parse(ascending[i]);
            auto b = SemVer::parse(ascending[j]);
            EXPECT_EQ(a < b, i < j) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
        }
    EXPECT_EQ(SemVer::parse("1.0.0+a"), SemVer::parse("1.0.0+b"))
        << "build metadata has no precedence";
    EXPECT_GE(SemVer::parse("4.11.0"), SemVer::parse("4.11.0"));
}

}  // namespace
