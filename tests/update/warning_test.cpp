// The update warnings by id and their texts, and the migrations an update path triggers.
#include <gtest/gtest.h>

#include "quillbox/cantrel/update/migrations.hpp"
#include "quillbox/cantrel/update/warning.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/settings.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::cantrel;

TEST(WarningTest, IdsRoundTripAndUnknownIdsFail) {
    // Every warning's id parses back to that same warning.
    for (Warning warning : Warning::all())
        EXPECT_EQ(Warning::from_str(warning.id()), warning);
    EXPECT_EQ(Warning::from_str("sdk-version"), Warning::SDK_VERSION);
    // Parsing is case-sensitive: an upper-case id is rejected with ValueError.
    try {
        Warning::from_str("SDK-VERSION");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Unexpected update warning id: SDK-VERSION");
    }
}

TEST(WarningTest, ReleaseNotesAreLinkedOnTheConfiguredService) {
    Settings settings;
    settings.web_base_url = "https://code.example";
    // The scoped settings last until the end of the test, so the links below use the configured
    // base URL.
    ScopedSettings scoped(settings);
    EXPECT_EQ(Warning(Warning::UPDATE_FROM_BOOTLOADER).message(),
              "The current state of the device cannot be checked as it is already in bootloader "
              "mode. Please review the release notes at: "
              "https://code.example/Quillbox/quillbox-3-firmware/releases");
    // The IFS migration warning links to the v1.8.2 release notes, not to the release list.
    EXPECT_EQ(Warning(Warning::IFS_MIGRATION_V2).message(),
              "Not enough space on the internal filesystem to perform the firmware update. See the "
              "release notes for more information: "
              "https://code.example/Quillbox/quillbox-3-firmware/releases/tag/v1.8.2");
    EXPECT_EQ(Warning(Warning::SDK_VERSION).message(),
              "Your Quillbox SDK version is outdated.  Please update this program to the latest "
              "version and try again.");
}

TEST(MigrationsTest, BoundsCompareOnTheCoreVersion) {
    using M = Migration;
    // Each case gives the model, variant, current version (none when unknown) and target, and the
    // expected migrations.
    struct Case {
        Model model;
        Variant variant;
        std::optional<std::string> current;
        std::string next;
        Migrations expected;
    };
    // The bounds compare core versions: 1.2.2-rc.1 to 1.3.0-rc.1 counts as 1.2.2 to 1.3.0; an
    // unknown current version triggers the nRF52 migration but not the LPC55 one, and the QBPK
    // model gets none.
    const std::vector<Case> cases{
        {Model::QB3, Variant::NRF52, std::nullopt, "1.8.2", {M::NRF_IFS_MIGRATION}},
        {Model::QB3, Variant::NRF52, "1.2.2-rc.1", "1.3.0-rc.1", {M::NRF_IFS_MIGRATION}},
        {Model::QB3, Variant::NRF52, "1.2.3", "1.3.0", {}},
        {Model::QB3, Variant::NRF52, "1.2.2", "1.2.9", {}},
        {Model::QB3, Variant::NRF52, "1.2.0", "1.8.2", {M::NRF_IFS_MIGRATION, M::IFS_MIGRATION_V2}},
        {Model::QB3, Variant::LPC55, "1.8.1", "1.8.2-rc.1", {M::IFS_MIGRATION_V2}},
        {Model::QB3, Variant::LPC55, "1.8.2-rc.1", "1.8.3", {}},
        {Model::QB3, Variant::LPC55, std::nullopt, "1.8.2", {}},
        {Model::QBPK, Variant::NRF52, "1.0.0", "1.9.0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current.value_or("-") + " -> " + c.next);
        std::optional<Version> current;
        if (c.current)
            current = Version::from_str(*c.current);
        EXPECT_EQ(compute_migrations(c.model, c.variant, current, Version::from_str(c.next)),
                  c.expected);
    }
    // The IFS migration v2 adds no extra lines, the nRF52 migration adds five, starting with an
    // empty line.
    EXPECT_TRUE(extra_information({M::IFS_MIGRATION_V2}).empty());
    const auto lines = extra_information({M::NRF_IFS_MIGRATION});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[4], "Never unplug the device while the LED is active!");
}

}  // namespace
