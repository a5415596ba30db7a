// Scenario files and key descriptions in JSON.
#include <gtest/gtest.h>

#include <filesystem>

#include "quillbox/errors.hpp"
#include "sim/core/key/scenario.hpp"

using namespace quillbox;
using nlohmann::json;

namespace {

// The scenarios directory sits two levels above the fixtures directory. The trailing slash lets
// file names be appended directly.
const std::string scenarios =
    (std::filesystem::path(QUILLBOX_FIXTURES).parent_path().parent_path() / "scenarios").string() +
    "/";

TEST(Scenario, ShippedScenariosLoad) {
    // Each shipped file yields one description per key, in file order.
    auto one = sim::load_scenario(scenarios + "one-qb3.json");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].model, Model::QB3);
    EXPECT_EQ(one[0].variant, cantrel::AdminAppVariant::LPC55);
    EXPECT_EQ(one[0].firmware, Version(1, 8, 2));
    auto two = sim::load_scenario(scenarios + "qb3-qbpk.json");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].model, Model::QBPK);
    EXPECT_EQ(two[1].variant, cantrel::AdminAppVariant::NRF52);
}

TEST(Scenario, EveryMemberIsRead) {
    // Gives every member a value, so that each one can be checked after parsing.
    auto key = sim::key_from_json(json::parse(R"({
        "id": "old", "model": "QB3", "variant": "NRF52", "reported_variant": 7, "uuid": null,
        "firmware": "1.1.1", "version_format": "packed", "profile": "status-4",
        "unknown_admin_commands": [134, 129], "init_status": 9, "ifs_blocks": 4, "efs_blocks": 513,
        "locked": true, "config": {"admin.led_brightness": "12"}, "touch_delay_ms": 250, "touch": "delay",
        "user_presence_timeout_ms": 2000, "reboot_delay_ms": 10, "plugged": false,
        "secrets": {"pin": "x"}, "fido2": {}
    })"));
    EXPECT_EQ(key.id, "old");
    EXPECT_EQ(key.reported_variant, 7);
    // A null uuid leaves the key without one rather than failing.
    EXPECT_FALSE(key.has_uuid);
    EXPECT_EQ(key.version_format, sim::VersionFormat::Packed);
    EXPECT_EQ(key.profile, sim::FirmwareProfile::ShortStatus4);
    // The command list becomes a set, so the order given in the JSON does not matter.
    EXPECT_EQ(key.unknown_admin_commands, (std::set<std::uint8_t>{129, 134}));
    EXPECT_EQ(key.init_status, 9);
    EXPECT_EQ(key.efs_blocks, 513);
    EXPECT_TRUE(key.locked);
    EXPECT_EQ(key.config.at("admin.led_brightness"), "12");
    // The touch kind "delay" takes its length from touch_delay_ms.
    EXPECT_EQ(key.touch, sim::TouchPolicy::after(std::chrono::milliseconds(250)));
    EXPECT_EQ(key.user_presence_timeout, std::chrono::milliseconds(2000));
    EXPECT_FALSE(key.plugged);
    EXPECT_EQ(key.secrets["pin"], "x");
    // A UUID is 32 hex digits. Here the first 16 are zero and the last 16 read FF, which gives the
    // halves 0 and 255.
    EXPECT_EQ(
        sim::key_from_json(json::parse(R"({"uuid": "000000000000000000000000000000FF"})")).uuid,
        Uuid(0, 255));
}

TEST(Scenario, RefusesWhatCannotBeAKey) {
    // Each text breaks one rule: an unknown model, variant, profile, touch kind, config key or
    // member; a passkey on LPC55; a malformed UUID or version; a number out of range; a wrong
    // type; or a top-level array. Streaming the text names the failing case.
    for (const char* text : {
             R"({"model": "QB4"})",
             R"({"model": "QBPK", "variant": "LPC55"})",
             R"({"variant": "USBIP"})",
             R"({"uuid": "1234"})",
             R"({"uuid": "zz000000000000000000000000000000"})",
             R"({"firmware": "1.2"})",
             R"({"firmware": "1.0.0-rc.1", "version_format": "packed"})",
             R"({"firmware": "1024.0.0"})",
             R"({"firmware": "1.2.64"})",
             R"({"init_status": 256})",
             R"({"efs_blocks": -1})",
             R"({"touch": "maybe"})",
             R"({"profile": "ancient"})",
             R"({"config": {"no.such": "1"}})",
             R"({"config": {"admin.led_brightness": "300"}})",
             R"({"user_presence_timeout_ms": 0})",
             R"({"unknown_admin_commands": 3})",
             R"({"colour": "red"})",
             R"([])",
         })
        EXPECT_THROW(sim::key_from_json(json::parse(text)), ValueError) << text;
    // Scenario-level errors and a missing file are reported as ValueError as well, not as another
    // kind.
    EXPECT_THROW(sim::scenario_from_json(json::parse(R"({"key": []})")), ValueError);
    EXPECT_THROW(sim::load_scenario(scenarios + "missing.json"), ValueError);
}

}  // namespace
