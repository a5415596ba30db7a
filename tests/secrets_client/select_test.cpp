// The SELECT record and the version rules that gate features.

#include <gtest/gtest.h>

#include "quillbox/util/semver.hpp"
#include "scripted_key.hpp"

using namespace quillbox;
using namespace quillbox::qb3;
using namespace quillbox::qb3::testing;

namespace {

// A record with only the version set; every other field keeps its default, including an absent
// challenge.
SelectResponse with_version(Bytes version) {
    SelectResponse record;
    record.version = std::move(version);
    return record;
}

// The answer starts with the status 90 00 and then TLV entries; the trailing 99 01 00 entry has a
// tag no asserted field reads, and parsing still succeeds.
TEST(Select, ReadsEveryField) {
    ScriptedKey key(
        {{std::string(SELECT_REQUEST),
          "90 00 79 03 04 0B 00 71 08 01 02 03 04 05 06 07 08 74 08 AA AA AA AA AA AA AA AA "
          "7B 01 01 82 01 08 8F 04 DE AD BE EF 99 01 00"}});
    auto app = key.app();
    SelectResponse record = app.select();
    EXPECT_EQ(record.version, hex("04 0B 00"));
    EXPECT_EQ(record.salt, hex("0102030405060708"));
    EXPECT_EQ(record.challenge, hex("AAAAAAAAAAAAAAAA"));
    EXPECT_EQ(record.algorithm, hex("01"));
    EXPECT_EQ(record.pin_attempt_counter, 8u);
    EXPECT_EQ(record.serial_number, hex("DEADBEEF"));
    // version_str prints each of the three version bytes in decimal: 04 0B 00 gives 4.11.0.
    EXPECT_EQ(record.version_str(), "4.11.0");
}

TEST(Select, PinCounter) {
    struct Case {
        const char* data;
        std::optional<std::uint64_t> counter;
    };
    // The counter is big-endian over however many bytes the entry holds: an empty value is 0, 01
    // 00 is 256, eight FF bytes are UINT64_MAX; without tag 82 the counter stays empty.
    // SelectResponse::parse takes the TLV data alone, without the 90 00 status that the scripted
    // answers begin with.
    const Case cases[] = {
        {"79 03 04 0B 00", std::nullopt},
        {"82 01 00", 0},
        {"82 00", 0},
        {"82 02 01 00", 256},
        {"82 01 03 82 01 05", 5},  // the last occurrence wins
        {"82 08 FF FF FF FF FF FF FF FF", UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectResponse::parse(hex(c.data)).pin_attempt_counter, c.counter) << c.data;
    // Nine bytes cannot fit a 64-bit counter and are refused instead of truncated.
    EXPECT_THROW(SelectResponse::parse(hex("82 09 01 00 00 00 00 00 00 00 00")),
                 SecretsAppFormatError);
    // A length of 03 with only one byte following is a format error.
    EXPECT_THROW(SelectResponse::parse(hex("79 03 04")), SecretsAppFormatError);
}

TEST(Select, IsAskedAgainEveryTimeButCachedForTheVersionRules) {
    // Three SELECTs are scripted: two for the explicit select() calls and one fetched by the first
    // version rule.
    ScriptedKey key({{std::string(SELECT_REQUEST), select_answer("04 0A 05")},
                     {std::string(SELECT_REQUEST), select_answer("04 0B 00")},
                     {std::string(SELECT_REQUEST), select_answer("04 0A 05")}});
    auto app = key.app();
    EXPECT_EQ(app.select().version_str(), "4.10.5");
    // The explicit select returned 4.10.5, yet the rule sees 4.11.0 from its own SELECT, so
    // select() leaves the cache empty.
    EXPECT_TRUE(app.feature_extended_list()) << "an explicit select fills no cache";
    EXPECT_EQ(key.requests.size(), 2u);
    EXPECT_TRUE(app.feature_pws_support());
    EXPECT_TRUE(app.protocol_v3_separate_pin_and_no_pin_space());
    EXPECT_TRUE(app.semver_equal_or_newer("4.11.0"));
    EXPECT_EQ(app.get_feature_status_cached().version_str(), "4.11.0");
    // Still two requests: after the first fetch every rule and get_feature_status_cached read the
    // cached record.
    EXPECT_EQ(key.requests.size(), 2u);
    EXPECT_EQ(app.select().version_str(), "4.10.5");
    // A later explicit select answering 4.10.5 does not replace the cached 4.11.0.
    EXPECT_TRUE(app.feature_extended_list()) << "the cache lives as long as the client";
    EXPECT_TRUE(key.finished());
}

TEST(VersionRules, Predicates) {
    struct Case {
        const char* version;  // hex, or "-" for none
        bool pws, extended, v3, v2, old;
    };
    // In this table pws and extended hold from 4.11.0 up, v3 from 4.10.0 up, v2 only for 4.7.0,
    // and old for none.
    const Case cases[] = {
        {"04 0B 00", true, true, true, false, false},
        {"04 0C 01", true, true, true, false, false},
        {"05 00 00", true, true, true, false, false},
        {"04 0A 05", false, false, true, false, false},
        {"04 0A 00", false, false, true, false, false},
        {"04 09 09", false, false, false, false, false},
        {"04 07 00", false, false, false, true, false},
        {"0A 00 00", true, true, true, false, false},  // 10.0.0, compared as numbers
    };
    for (const auto& c : cases) {
        auto record = with_version(hex(c.version));
        EXPECT_EQ(record.feature_pws_support(), c.pws) << c.version;
        EXPECT_EQ(record.feature_extended_list(), c.extended) << c.version;
        EXPECT_EQ(record.protocol_v3_separate_pin_and_no_pin_space(), c.v3) << c.version;
        EXPECT_EQ(record.protocol_v2_confirm_all_requests_with_pin(), c.v2) << c.version;
        EXPECT_EQ(record.feature_old_application_version(), c.old) << c.version;
    }
    // Each of the three bytes is the ASCII character 4 (0x34 = 52), so version_str shows 52.52.52,
    // and for this record feature_old_application_version is true.
    auto old = with_version(b("444"));
    EXPECT_TRUE(old.feature_old_application_version());
    EXPECT_EQ(old.version_str(), "52.52.52");
}

TEST(VersionRules, UnknownOrShortVersionsFailToParse) {
    struct Case {
        std::optional<Bytes> version;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, "unknown"},
        {Bytes{}, "unknown"},
        {hex("04 0B"), "4.11"},
        {hex("04"), "4"},
    };
    // A missing or empty version shows as "unknown" and a short one as the numbers it has; the
    // SemVer-based rules then throw on that text, while the v2 rule answers false instead of
    // throwing.
    for (const auto& c : cases) {
        SelectResponse record;
        record.version = c.version;
        EXPECT_EQ(record.version_str(), c.text);
        try {
            record.feature_extended_list();
            ADD_FAILURE() << c.text;
        } catch (const util::SemVerError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.text) + " is not valid SemVer string");
        }
        EXPECT_FALSE(record.protocol_v2_confirm_all_requests_with_pin());
    }
    // Extra bytes after the patch are not shown.
    EXPECT_EQ(with_version(hex("04 0B 00 07")).version_str(), "4.11.0");
}

TEST(VersionRules, ChallengeDecidesTheAuthenticationMode) {
    SelectResponse record;
    // With the challenge absent the record reports active PIN authentication; setting it, even to
    // no bytes, switches to challenge-response, so presence rather than content decides.
    EXPECT_TRUE(record.feature_active_PIN_authentication());
    EXPECT_FALSE(record.feature_challenge_response_support());
    record.challenge = Bytes{};
    EXPECT_FALSE(record.feature_active_PIN_authentication());
    EXPECT_TRUE(record.feature_challenge_response_support());
}

TEST(PinHealth, FollowsTheCounter) {
    struct Case {
        const char* answer;
        bool healthy;
    };
    const Case cases[] = {
        {"90 00 79 03 04 0B 00", false},
        {"90 00 82 01 00", false},
        {"90 00 82 01 03", true},
    };
    // A counter that is absent or 0 counts as unhealthy and 3 as healthy; each case uses a fresh
    // key and client, so no cached SELECT carries over.
    for (const auto& c : cases) {
        ScriptedKey key({{std::string(SELECT_REQUEST), c.answer}});
        auto app = key.app();
        EXPECT_EQ(app.is_pin_healthy(), c.healthy) << c.answer;
    }
}

}  // namespace
