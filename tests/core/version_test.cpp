/*
 * Tests Version: the packed 32-bit form, the text form with pre-release and build parts, parse
 * failures and their messages, and ordering. A version read from text is complete. One built from
 * numbers or from the packed form is not, and it compares without pre-release parts.
 */
#include <gtest/gtest.h>

#include "quillbox/errors.hpp"
#include "quillbox/version.hpp"

using quillbox::ValueError;
using quillbox::Version;

namespace {

// Shorthand for parsing text that has no v prefix.
Version v(const char* text) { return Version::from_str(text); }

TEST(Version, PackedForm) {
    struct Case {
        std::uint32_t packed;
        const char* text;
    };
    // The all-ones case shows the packing: 10 bits of major, 16 of minor and 6 of patch. For
    // 0x00400041, shifting right by 22 gives 1. The low 22 bits, 65, give minor 65 >> 6 = 1 and
    // patch 65 & 63 = 1.
    const Case cases[] = {
        {0x00400041, "v1.1.1"},
        {0x00400202, "v1.8.2"},
        {0x00000000, "v0.0.0"},
        {0xFFFFFFFF, "v1023.65535.63"},
    };
    for (const auto& c : cases) {
        auto version = Version::from_int(c.packed);
        EXPECT_EQ(version.to_string(), c.text) << c.text;
        EXPECT_FALSE(version.complete());
    }
}

TEST(Version, TextFormAndParts) {
    // to_string adds the v prefix. core() drops the pre-release and build parts and stays
    // complete.
    auto version = v("1.2.3-rc.1+git.abc");
    EXPECT_TRUE(version.complete());
    EXPECT_EQ(version.major(), 1u);
    EXPECT_EQ(version.minor(), 2u);
    EXPECT_EQ(version.patch(), 3u);
    EXPECT_EQ(version.pre(), "rc.1");
    EXPECT_EQ(version.build(), "git.abc");
    EXPECT_EQ(version.to_string(), "v1.2.3-rc.1+git.abc");
    EXPECT_EQ(version.core().to_string(), "v1.2.3");
    EXPECT_TRUE(version.core().complete());
    // A build part may itself contain a dash: the split at "+" comes first.
    EXPECT_EQ(v("1.0.0+a-b").pre(), std::nullopt);
    EXPECT_EQ(Version::from_v_str("v2.0.1").to_string(), "v2.0.1");
    // Empty pre-release and build parts are not shown.
    EXPECT_EQ(v("1.0.0-+").to_string(), "v1.0.0");
}

TEST(Version, ParseFailures) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A component count other than three fails the whole text, while a non-digit or empty part
    // gives the component message. The text quoted is what is left once the build part from "+" on
    // is cut off, so "1.+2.0" reports only "1.".
    const Case cases[] = {
        {"1.0", "Invalid firmware version: 1.0"},
        {"1.0.0.0-rc.1+b", "Invalid firmware version: 1.0.0.0-rc.1"},
        {"", "Invalid firmware version: "},
        {"1.x.0", "Invalid component in firmware version: 1.x.0"},
        {"1..0", "Invalid component in firmware version: 1..0"},
        {"-1.0.0", "Invalid firmware version: -1.0.0"},
        {"1.+2.0", "Invalid firmware version: 1."},
        {"1.0. 1", "Invalid component in firmware version: 1.0. 1"},
        // Larger than any version part can be: a clean failure, not a wrapped number.
        {"4294967296.0.0", "Invalid component in firmware version: 4294967296.0.0"},
        {"1.99999999999999999999999.0", "Invalid component in firmware version: 1.99999999999999999999999.0"},
    };
    for (const auto& c : cases) {
        try {
            v(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
    try {
        // from_v_str requires the leading v.
        Version::from_v_str("1.0.0");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Missing v prefix for firmware version: 1.0.0");
    }
}

TEST(Version, EqualityAndOrdering) {
    struct Case {
        Version a;
        Version b;
        bool equal;
        bool lower;  // a < b
    };
    const Version packed_111 = Version::from_int(0x00400041);
    // A pre-release sorts below its release, and numeric identifiers compare as numbers (2 < 10).
    // Numbers sort below text, a shorter identifier list sorts below a longer one with the same
    // start, and build parts never count.
    const Case cases[] = {
        {packed_111, v("1.1.1"), true, false},
        {v("1.0.0-rc.1"), v("1.0.0"), false, true},
        {v("1.0.0"), v("1.0.0-rc.1"), false, false},
        {v("1.0.0-rc.2"), v("1.0.0-rc.10"), false, true},
        {v("1.0.0-alpha.1"), v("1.0.0-alpha.1.0"), false, true},
        {v("1.0.0-alpha.1"), v("1.0.0-rc.1"), false, true},
        {v("1.0.0"), v("1.0.0+git"), true, false},
        {v("1.0.0-1"), v("1.0.0-a"), false, true},
        {v("1.0.0-a"), v("1.0.0-1"), false, false},
        {v("1.0.0-B"), v("1.0.0-a"), false, true},  // by character code
        // Incomplete versions ignore pre-release parts entirely.
        {Version(1, 0, 0), v("1.0.0-rc.1"), true, false},
        {v("1.0.0-rc.1"), Version(1, 0, 0), true, false},
        {v("0.9.9"), v("1.0.0-rc.1"), false, true},
        {v("1.2.0"), v("1.10.0"), false, true},
        {v("2.0.0"), v("1.99.99"), false, false},
        // Numeric identifiers larger than any machine number compare by value.
        {v("1.0.0-99999999999999999999998"), v("1.0.0-99999999999999999999999"), false, true},
        {v("1.0.0-0010"), v("1.0.0-9"), false, false},
    };
    // Every operator is checked on each pair, and b > a uses the same flag as a < b, so the
    // operators must agree with each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.to_string() + " vs " + c.b.to_string());
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a < c.b, c.lower);
        EXPECT_EQ(c.a <= c.b, c.lower || c.equal);
        EXPECT_EQ(c.a >= c.b, !c.lower);
        EXPECT_EQ(c.b > c.a, c.lower);
    }
}

}  // namespace
