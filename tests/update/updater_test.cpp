// The update procedure from start to finish with virtual keys, the local release service and
// the doubles of its interfaces: every step the user meets, in order, and every way it stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ctaphid/log_capture.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/cantrel/update/updater.hpp"
#include "update/support/rig.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::cantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using update_test::Outcome;
using update_test::UpdateRig;

// The lines as RecordingUi writes them down.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i == 0 ? "" : "|") + lines[i];
    return out;
}

// Fixture built on UpdateRig that adds two helpers: one sets up a key together with the handler's
// view of it, the other reads back the image the local release service serves, so installed bytes
// can be compared with published ones.
class UpdaterTest : public UpdateRig {
  protected:
    // The key "qb3" on firmware `firmware` and `variant`, coming back with `after` once updated.
    sim::VirtualKey& key(const std::string& firmware,
                         AdminAppVariant variant = AdminAppVariant::LPC55,
                         const std::string& after = "") {
        // The handler's bootloader has to match the key's variant; every variant other than NRF52
        // maps to the LPC55 bootloader.
        handler.bootloader_variant =
            variant == AdminAppVariant::NRF52 ? Variant::NRF52 : Variant::LPC55;
        // An empty `after` leaves handler.version_after as an earlier step set it, so the key
        // comes back on that version.
        if (!after.empty())
            handler.version_after = Version::from_str(after);
        // The lambda captures by reference and edits the description in place before the key is
        // added; the returned reference belongs to the simulator.
        return add_key([&](sim::KeyDescription& d) {
            d.firmware = Version::from_str(firmware);
            d.variant = variant;
        });
    }

    // The image of `variant` in the release container `tag` (QB3) as the maker published it.
    Bytes published_image(const std::string& tag, Variant variant) {
        // For tag "v1.8.3" this is
        // maker/releases/Quillbox/quillbox-3-firmware/v1.8.3/firmware-qb3-v1.8.3.zip, the same
        // container the service offers for download.
        const auto path = maker / "releases" / "Quillbox" / "quillbox-3-firmware" / tag /
                          ("firmware-qb3-" + tag + ".zip");
        // at() throws std::out_of_range when the container has no image for the variant, so a
        // missing image fails the comparing test loudly.
        return FirmwareContainer::parse(path, Model::QB3).images.at(variant);
    }
};

TEST_F(UpdaterTest, AnUpdateToTheLatestReleaseMeetsEveryStepInOrder) {
    // Two releases are published, so v1.8.3 is the latest and becomes the target when no tag or
    // file is given.
    release("v1.8.2");
    release("v1.8.3");
    // The key runs 1.8.2 and comes back on 1.8.3, which lets the finalization version check pass.
    key("1.8.2", AdminAppVariant::LPC55, "1.8.3");
    // The key object goes when the key comes back in firmware mode; hold on to it.
    const auto virtual_key = simulator.find("qb3");
    // The capture has to exist before run_key so that it records the procedure's log lines.
    fake::LogCapture log;

    // No file and no tag: the procedure looks up the latest release and downloads it.
    const Outcome outcome = run_key();

    ASSERT_TRUE(outcome.result) << outcome.message;
    EXPECT_EQ(outcome.result->first, Version::from_v_str("v1.8.3"));
    EXPECT_EQ(outcome.result->second.variant, AdminAppVariant::LPC55);
    // The exact order of calls: download question, download display, update question, reboot
    // request, then the Update and Finalization displays, each opened and ended.
    EXPECT_THAT(
        ui.calls,
        ElementsAre("confirm_download v1.8.2 v1.8.3", "download_progress_bar v1.8.3",
                    "progress Download", "end Download", "confirm_update v1.8.2 v1.8.3",
                    "request_bootloader_confirmation", "pre_bootloader_hint", "progress Update",
                    "end Update", "progress Finalization", "end Finalization"));
    // The key was asked for a touch once, rebooted into its bootloader, got the LPC55 image.
    EXPECT_EQ(virtual_key->touch_requests(), 1);
    // The handler notes the key's mode when it is asked for the bootloader; a single entry means
    // exactly one wait.
    EXPECT_THAT(handler.modes_at_bootloader_wait, ElementsAre("lpc55-bootloader"));
    ASSERT_EQ(handler.bootloader_log->images.size(), 1u);
    // The installed bytes must equal the LPC55 image from the published container, not the nRF52
    // one.
    EXPECT_EQ(handler.bootloader_log->images[0], published_image("v1.8.3", Variant::LPC55));
    EXPECT_EQ(handler.bootloader_log->connects, 1);
    EXPECT_EQ(handler.bootloader_log->closes, 1);
    // Finalization waits once, with the normal try count; nRF52 migrations use a different count.
    EXPECT_THAT(handler.await_device_retries, ElementsAre(FINALIZATION_TRIES));
    // A single pause of REBOOT_PAUSE_S seconds is recorded when no connection error happens.
    EXPECT_THAT(pauses, ElementsAre(REBOOT_PAUSE_S));
    // Each display starts from nothing and ends on the whole.
    for (const char* bar : {"Download", "Update"}) {
        // at() throws when a display was never shown, so a missing bar fails the test here.
        const auto& reports = ui.progress.at(bar);
        ASSERT_FALSE(reports.empty()) << bar;
        EXPECT_EQ(reports.front().first, 0u) << bar;
        // Each report is a (done, total) pair; the last must have done equal to total.
        EXPECT_EQ(reports.back().first, reports.back().second) << bar;
    }
    // Finalization reports on a fixed scale of 100 rather than in bytes.
    EXPECT_EQ(ui.progress.at("Finalization").back(),
              std::make_pair(std::uint64_t{100}, std::uint64_t{100}));
    // Each opened display has been ended, so none is left open on success.
    EXPECT_EQ(ui.open_displays, 0);
    EXPECT_TRUE(log.contains("Firmware version before update: v1.8.2"));
    EXPECT_TRUE(log.contains("Latest firmware version: v1.8.3"));
    // The download comes from the local release service on the loopback address; the port varies,
    // so only the prefix is checked.
    EXPECT_TRUE(log.contains("Trying to download firmware update from URL: https://127.0.0.1:"));
    // Bootloader connection tries are counted out of 3.
    EXPECT_TRUE(log.contains("Trying to connect to bootloader (try 1 of 3)"));
    EXPECT_TRUE(log.contains("Firmware update finished successfully"));
}

TEST_F(UpdaterTest, AContainerFileAsksNoDownloadQuestionAndATaggedReleaseIsLookedUp) {
    key("1.8.2", AdminAppVariant::LPC55, "1.8.4");
    // A local container file skips the release lookup and the download, so update is the first
    // question.
    const auto file = container_file("v1.8.4");
    const Outcome from_file = run_key(file);
    ASSERT_TRUE(from_file.result) << from_file.message;
    EXPECT_EQ(ui.names().front(), "confirm_update");
    EXPECT_FALSE(ui.called("confirm_download"));
    EXPECT_FALSE(ui.called("download_progress_bar"));

    // v1.9.0 is newer than the requested v1.8.5, so the tag, not the latest release, decides the
    // target.
    release("v1.8.5");
    release("v1.9.0");
    ui.calls.clear();
    // The key now runs 1.8.4 from the first run; it must come back on 1.8.5 for this run to
    // succeed.
    handler.version_after = Version::from_str("1.8.5");
    fake::LogCapture log;
    const Outcome tagged = run_key(std::nullopt, "v1.8.5");
    ASSERT_TRUE(tagged.result) << tagged.message;
    EXPECT_EQ(tagged.result->first, Version::from_v_str("v1.8.5"));
    // The current version shown is v1.8.4, the version the first run installed.
    EXPECT_EQ(ui.calls.front(), "confirm_download v1.8.4 v1.8.5");
    // The log text has to match the procedure's message character for character.
    EXPECT_TRUE(log.contains("Downloading firmare version v1.8.5"));
}

// Downgrades stop before any question; a release the key already runs asks first.
TEST_F(UpdaterTest, DowngradesStopAndTheSameVersionIsAskedAbout) {
    // One downgrade check per entry: the key's firmware and version format, the target tag, and
    // the calls expected before the refused download question.
    struct Case {
        std::string firmware;  // what the key reports
        sim::VersionFormat format;
        std::string tag;                 // the newest release
        std::vector<std::string> first;  // the first calls of the procedure
    };
    const std::vector<Case> cases{
        {"1.9.0", sim::VersionFormat::Text, "v1.8.2", {"abort_downgrade v1.9.0 v1.8.2"}},
        // Only the core counts for a downgrade: a pre-release of the same core is no downgrade.
        {"1.9.0", sim::VersionFormat::Text, "v1.9.0-rc.1", {"confirm_download v1.9.0 v1.9.0-rc.1"}},
        // A key that reports no pre-release part is asked with the core.
        {"1.9.0",
         sim::VersionFormat::Packed,
         "v1.9.0-rc.1",
         {"confirm_update_same_version v1.9.0", "confirm_download v1.9.0 v1.9.0-rc.1"}},
        {"1.9.0",
         sim::VersionFormat::Text,
         "v1.9.0",
         {"confirm_update_same_version v1.9.0", "confirm_download v1.9.0 v1.9.0"}},
        {"1.5.0-rc.1", sim::VersionFormat::Text, "v1.5.0", {"confirm_download v1.5.0-rc.1 v1.5.0"}},
    };
    // Every tag is published once before the loop so that each case finds its release.
    for (const char* tag : {"v1.8.2", "v1.9.0-rc.1", "v1.9.0", "v1.5.0"})
        release(tag);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware + " -> " + c.tag);
        // Each case starts with a freshly described key instead of the one the previous case left.
        replace_key([&](sim::KeyDescription& d) {
            d.firmware = Version::from_str(c.firmware);
            d.version_format = c.format;
        });
        // A fresh recorder, so ui.calls holds only this case's calls.
        ui = update_test::RecordingUi();
        // Refusing the download question ends every non-downgrade case there, so the recorded
        // calls are exactly those up to that question.
        ui.refuse = {"confirm_download"};
        const Outcome outcome = run_key(std::nullopt, c.tag);
        EXPECT_FALSE(outcome.result);
        // The expected kind follows from the first call: a downgrade stops without asking, every
        // other case stops at the refused download.
        EXPECT_EQ(outcome.kind,
                  c.first.front().starts_with("abort_downgrade") ? "downgrade" : "refused");
        EXPECT_EQ(ui.calls, c.first);
    }
}

TEST_F(UpdaterTest, RefusedQuestionsLeaveUnchangedAndTheKeyIsNotTouched) {
    release("v1.9.0");
    auto& virtual_key = key("1.9.0");
    // Each run refuses one question and accepts all earlier ones; the key runs the release's own
    // version, so the same-version question comes first.
    for (const char* question :
         {"confirm_update_same_version", "confirm_download", "confirm_update"}) {
        SCOPED_TRACE(question);
        ui = update_test::RecordingUi();
        ui.refuse = {question};
        const Outcome outcome = run_key();
        EXPECT_EQ(outcome.kind, "refused");
        // A refusal carries the refused question's name as its message.
        EXPECT_EQ(outcome.message, question);
        // The refused question is the last call made, so nothing happens after a refusal.
        EXPECT_EQ(ui.names().back(), question);
    }
    // After all three runs the key has not been asked for a touch, so every question comes before
    // the reboot request.
    EXPECT_EQ(virtual_key.touch_requests(), 0);
    EXPECT_EQ(handler.await_bootloader_calls, 0);
}

TEST_F(UpdaterTest, AnUnconfirmedRebootAborts) {
    release("v1.8.3");
    auto& virtual_key = key("1.8.2");
    // The key refuses the touch, so the reboot into the bootloader is not confirmed.
    virtual_key.set_touch(sim::TouchPolicy::refused());
    const Outcome outcome = run_key();
    EXPECT_EQ(outcome.kind, "abort");
    EXPECT_EQ(outcome.message, "The reboot was not confirmed with the touch button");
    EXPECT_EQ(ui.names().back(), "abort");
    // The key is still in firmware mode, and no bootloader wait has started.
    EXPECT_EQ(virtual_key.mode(), sim::KeyMode::Firmware);
    EXPECT_EQ(handler.await_bootloader_calls, 0);
}

TEST_F(UpdaterTest, AKeyInItsBootloaderNeedsItsWarningIgnored) {
    release("v1.8.3");
    auto bootloader_log = std::make_shared<update_test::BootloaderLog>();
    // A bootloader handed in directly; its log is shared with the nRF52 bootloader below, so the
    // counts there include this first run.
    update_test::FakeBootloader lpc55(Model::QB3, Variant::LPC55, bootloader_log);

    // Without the warning ignored, the run stops at the warning, which is raised and never shown
    // as a question.
    const Outcome stopped = run(lpc55);
    EXPECT_EQ(stopped.kind, "warning");
    EXPECT_EQ(stopped.message, Warning(Warning::UPDATE_FROM_BOOTLOADER).message());
    EXPECT_THAT(ui.calls, ElementsAre("raise_warning update-from-bootloader"));

    // Ignored: no version is known, so an nRF52 key always migrates its filesystem, shows the
    // notes and waits long; the procedure uses the key it was given and leaves it open.
    add_key([](sim::KeyDescription& d) { d.variant = AdminAppVariant::NRF52; });
    handler.version_after = Version::from_str("1.8.3");
    // The callback given to the fake bootloader calls handler.bring_back(), so the key can come
    // back after the install without the handler's bootloader wait.
    update_test::FakeBootloader nrf52(Model::QB3, Variant::NRF52, bootloader_log,
                                      [this] { handler.bring_back(); });
    ui = update_test::RecordingUi();
    // The arguments are: no file, no tag, tool check not ignored, and the warnings to ignore.
    const Outcome ignored =
        run(nrf52, std::nullopt, std::nullopt, false, {Warning::UPDATE_FROM_BOOTLOADER});
    ASSERT_TRUE(ignored.result) << ignored.message;
    EXPECT_EQ(ui.names(), (std::vector<std::string>{"show_warning", "confirm_download",
                                                    "download_progress_bar", "progress", "end",
                                                    "confirm_update", "confirm_extra_information",
                                                    "progress", "end", "progress", "end"}));
    EXPECT_EQ(ui.calls[0], "show_warning update-from-bootloader");
    // Index 6 is confirm_extra_information, whose text is the nRF52 migration's lines joined with
    // "|".
    EXPECT_EQ(ui.calls[6], "confirm_extra_information " +
                               joined_lines(extra_information({Migration::NRF_IFS_MIGRATION})));
    EXPECT_THAT(handler.await_device_retries, ElementsAre(FINALIZATION_TRIES_NRF_IFS_MIGRATION));
    // The key is already in its bootloader, so the handler is never asked to wait for one.
    EXPECT_EQ(handler.await_bootloader_calls, 0);
    // No connect and no close: the procedure uses the device it was handed as it is and leaves it
    // open.
    EXPECT_EQ(bootloader_log->connects, 0);
    EXPECT_EQ(bootloader_log->closes, 0);
    ASSERT_EQ(bootloader_log->images.size(), 1u);

    // A show_warning that says no stops there.
    ui = update_test::RecordingUi();
    // Refusing the shown warning stops the run even though the warning was ignored.
    ui.refuse = {"show_warning"};
    EXPECT_EQ(run(nrf52, std::nullopt, std::nullopt, false, {Warning::UPDATE_FROM_BOOTLOADER}).kind,
              "refused");
}

// Which migrations an update path triggers, and where the free-space warning stops it.
TEST_F(UpdaterTest, MigrationsFollowVariantAndVersions) {
    // One update path per case: the key's model, variant, profile, firmware and free IFS blocks,
    // the target tag, and the outcome expected (extra lines, finalization tries, and whether and
    // where the free-space warning stops it).
    struct Case {
        std::string name;
        Model model;
        AdminAppVariant variant;
        sim::FirmwareProfile profile;
        std::string firmware, tag;
        std::uint8_t ifs_blocks;
        bool extra_lines;
        int tries;
        bool stopped_by_ifs_warning;
        bool stopped_before_reboot;
    };
    using P = sim::FirmwareProfile;
    const auto LPC = AdminAppVariant::LPC55;
    const auto NRF = AdminAppVariant::NRF52;
    // With 4 free blocks the LPC55 1.8.1 to 1.8.2 update stops on the free-space warning and 5
    // blocks pass, so the limit lies between them; an nRF52 key from 1.2.2 gets extra lines and
    // 500 tries, one from 1.2.3 does not.
    const std::vector<Case> cases{
        {"lpc55 1.8.1 -> 1.8.2, 4 blocks", Model::QB3, LPC, P::Current, "1.8.1", "v1.8.2", 4, false,
         60, true, true},
        {"lpc55 1.8.1 -> 1.8.2, 5 blocks", Model::QB3, LPC, P::Current, "1.8.1", "v1.8.2", 5, false,
         60, false, false},
        {"lpc55 1.8.2 -> 1.8.3, 0 blocks", Model::QB3, LPC, P::Current, "1.8.2", "v1.8.3", 0, false,
         60, false, false},
        // Without the variant in its status the check waits for the bootloader.
        {"no variant 1.8.1 -> 1.8.2, 4 blocks", Model::QB3, LPC, P::ShortStatus4, "1.8.1", "v1.8.2",
         4, false, 60, true, false},
        {"nrf52 1.2.2 -> 1.3.0", Model::QB3, NRF, P::Current, "1.2.2", "v1.3.0", 60, true, 500,
         false, false},
        {"nrf52 1.2.3 -> 1.3.0", Model::QB3, NRF, P::Current, "1.2.3", "v1.3.0", 60, false, 60,
         false, false},
        {"passkey 1.0.0 -> 1.9.0, 0 blocks", Model::QBPK, NRF, P::Current, "1.0.0", "v1.9.0", 0,
         false, 60, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& virtual_key = replace_key([&](sim::KeyDescription& d) {
            d.model = c.model;
            d.variant = c.variant;
            d.profile = c.profile;
            d.firmware = Version::from_str(c.firmware);
            d.ifs_blocks = c.ifs_blocks;
        });
        // A fresh handler per case drops counters and the bootloader log of the previous case.
        handler = update_test::FakeDeviceHandler(simulator);
        handler.bootloader_variant = c.variant == NRF ? Variant::NRF52 : Variant::LPC55;
        handler.version_after = Version::from_v_str(c.tag);
        ui = update_test::RecordingUi();
        // The container is built for the case's model so that a passkey gets its own container.
        const auto file = container_file(c.tag, [&](auto& o) { o.model = c.model; });

        const Outcome outcome = run_key(file);

        EXPECT_EQ(ui.called("confirm_extra_information"), c.extra_lines);
        if (c.stopped_by_ifs_warning) {
            EXPECT_EQ(outcome.kind, "warning");
            EXPECT_THAT(outcome.message, StartsWith("Not enough space on the internal filesystem"));
            // When the status names the variant the free-space check runs before the reboot (no
            // touch, no bootloader wait); without it the check waits for the bootloader, after one
            // touch and one wait.
            EXPECT_EQ(virtual_key.touch_requests(), c.stopped_before_reboot ? 0 : 1);
            EXPECT_EQ(handler.await_bootloader_calls, c.stopped_before_reboot ? 0 : 1);
        } else {
            ASSERT_TRUE(outcome.result) << outcome.message;
            // Finalization waits once, with the try count the migrations call for.
            EXPECT_THAT(handler.await_device_retries, ElementsAre(c.tries));
        }
    }
}

TEST_F(UpdaterTest, TheIgnoredFreeSpaceWarningIsShownAndTheUpdateGoesOn) {
    handler.version_after = Version(1, 8, 2);
    add_key([](sim::KeyDescription& d) {
        d.firmware = Version(1, 8, 1);
        // One free block is too few for the 1.8.1 to 1.8.2 migration, so the free-space warning
        // applies.
        d.ifs_blocks = 1;
    });
    auto device = open_key();
    // IFS_MIGRATION_V2 is ignored, so the warning is shown as a question and the update goes on.
    const Outcome outcome =
        run(*device, container_file("v1.8.2"), std::nullopt, false, {Warning::IFS_MIGRATION_V2});
    ASSERT_TRUE(outcome.result) << outcome.message;
    EXPECT_THAT(ui.calls, ::testing::Contains("show_warning ifs-migration-v2"));
}

TEST_F(UpdaterTest, AUsbipRunnerIsRefusedAfterTheUpdateQuestion) {
    // A reported variant of 0 marks the key as a USBIP runner.
    add_key([](sim::KeyDescription& d) { d.reported_variant = 0; });
    const Outcome outcome = run_key(container_file("v1.8.3"));
    EXPECT_EQ(outcome.kind, "error");
    EXPECT_EQ(outcome.message, "Cannot perform firmware update for USBIP runner");
    // The refusal comes right after the update question is accepted, before any reboot request.
    EXPECT_THAT(ui.names(), ElementsAre("confirm_update", "error"));
}

TEST_F(UpdaterTest, SdkAndToolRequirements) {
    struct Case {
        // The container's SDK and tool requirements, whether the tool check is ignored, the SDK
        // version the procedure sees, the first recorded call, and the kind of the stop.
        std::optional<std::string> sdk, quilltool;
        bool ignore_tool;
        std::string sdk_version;  // the library's own, as the procedure sees it
        std::string first_call;   // after the container checks; empty: straight to the update
        std::string kind;         // how it stops (the update question is refused)
    };
    // Each run stops: a requirement not met raises a warning, an error or a tool stop before the
    // update question; otherwise the refused update question ends it. The tool version the
    // procedure reports here is v0.4.49, so v0.4.49 and its pre-release pass while v0.4.50 does
    // not.
    const std::vector<Case> cases{
        {"v9.0.0", "v9.0.0", false, SDK_VERSION, "raise_warning sdk-version", "warning"},
        {"v0.1.0", "v9.0.0", false, "0.1.0", "", "refused"},  // the tool is not consulted
        {"v0.1.0", std::nullopt, false, "a mystery",
         "error Failed to determine the Quillbox SDK version", "error"},
        {std::nullopt, "v0.4.50", false, SDK_VERSION, "abort_quilltool_version v0.4.49 v0.4.50",
         "quilltool"},
        {std::nullopt, "v0.4.50-rc.1", true, SDK_VERSION,
         "confirm_quilltool_version v0.4.49 v0.4.50-rc.1", "refused"},
        {std::nullopt, "v0.4.49-rc.1", false, SDK_VERSION, "", "refused"},
        {std::nullopt, "v0.4.49", false, SDK_VERSION, "", "refused"},
    };
    add_key();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sdk.value_or("-") + " " + c.quilltool.value_or("-") + " " + c.sdk_version);
        const auto file = container_file("v1.8.3", [&](auto& o) {
            o.sdk = c.sdk;
            o.quilltool = c.quilltool;
        });
        ui = update_test::RecordingUi();
        ui.refuse = {"confirm_update"};
        auto device = open_key();
        Updater updater(ui, handler, {}, {});
        // The rig's hooks with only the SDK version replaced, so the requirement is checked
        // against the case's value.
        auto seams = hooks();
        seams.sdk_version = c.sdk_version;
        updater.set_hooks(seams);
        std::string kind;
        // A stop comes back as TestFailure; kind stays empty only if update returns, which no case
        // expects.
        try {
            updater.update(*device, file, std::nullopt, c.ignore_tool);
        } catch (const update_test::TestFailure& failure) {
            kind = failure.kind;
        }
        EXPECT_EQ(kind, c.kind);
        // An empty first_call means the checks passed and the update question came first.
        EXPECT_EQ(ui.calls.front(),
                  c.first_call.empty() ? "confirm_update v1.8.2 v1.8.3" : c.first_call);
    }
}

TEST_F(UpdaterTest, ThreeConnectionErrorsEndTheUpdateWithTheLastOne) {
    // The same three failures run once as Linux and once not, since the final message depends on
    // the platform.
    for (bool on_linux : {true, false}) {
        SCOPED_TRACE(on_linux);
        replace_key();
        handler = update_test::FakeDeviceHandler(simulator);
        // Every one of the three bootloader connection tries fails.
        handler.connection_errors = 3;
        ui = update_test::RecordingUi();
        pauses.clear();
        auto device = open_key();
        Updater updater(ui, handler);
        auto with_os = hooks();
        with_os.on_linux = on_linux;
        updater.set_hooks(with_os);
        fake::LogCapture log;
        try {
            updater.update(*device, container_file("v1.8.3"), std::nullopt);
            ADD_FAILURE() << "no failure";
        } catch (const update_test::TestFailure& failure) {
            EXPECT_EQ(failure.kind, "error");
            // On Linux the message adds a hint about the udev rules between the prefix and the
            // last connection error.
            EXPECT_EQ(std::string(failure.what()),
                      on_linux
                          ? "Failed to connect to Quillbox 3 bootloader: Are the Quillbox udev "
                            "rules installed and active? MBoot: Connection issue -> no answer (3)"
                          : "Failed to connect to Quillbox 3 bootloader: MBoot: Connection "
                            "issue -> no answer (3)");
        }
        EXPECT_EQ(handler.await_bootloader_calls, 3);
        // The recorded pauses: 1.0 seconds first, then 0.5 before each retry.
        EXPECT_THAT(pauses, ElementsAre(1.0, 0.5, 0.5));
        EXPECT_TRUE(log.contains("Trying to connect to bootloader (try 3 of 3)"));
        EXPECT_TRUE(log.contains("Received connection error"));
    }

    // Two connection errors, then the bootloader answers.
    replace_key();
    handler = update_test::FakeDeviceHandler(simulator);
    // Two failures then an answer: the third try succeeds, and 3 is still within the limit.
    handler.connection_errors = 2;
    handler.version_after = Version(1, 8, 3);
    ui = update_test::RecordingUi();
    const Outcome third = run_key(container_file("v1.8.3"));
    ASSERT_TRUE(third.result) << third.message;
    EXPECT_EQ(handler.await_bootloader_calls, 3);
}

TEST_F(UpdaterTest, OtherFailuresOfTheDeviceWaitsAreNotRetriedNorWrapped) {
    add_key();
    // An Error that is not a connection error is passed on as it is: no retry and no bootloader
    // prefix.
    handler.bootloader_failure =
        std::make_exception_ptr(Error("No Quillbox 3 bootloader device found"));
    const Outcome outcome = run_key(container_file("v1.8.3"));
    EXPECT_EQ(outcome.kind, "other");
    EXPECT_EQ(outcome.message, "No Quillbox 3 bootloader device found");
    EXPECT_EQ(handler.await_bootloader_calls, 1);
}

// The key's status names its variant: a release without a valid image for it is refused while
// the key still runs its firmware. Without a variant in the status, the check after the reboot
// is the only one.
TEST_F(UpdaterTest, AReleaseWithoutAValidImageForTheKeyNeverReachesTheBootloader) {
    // A broken release per case: the key's variant and profile, the edit made to the container,
    // the expected error and whether the key was rebooted first.
    struct Case {
        std::string name;
        AdminAppVariant variant;
        sim::FirmwareProfile profile;
        std::function<void(sim::maker::FirmwareReleaseOptions&)> edit;
        std::string message;
        bool rebooted;
    };
    // The four keys with a variant in their status are refused in firmware mode; the ShortStatus4
    // key learns its variant only in the bootloader, after the update question and a reboot.
    const std::vector<Case> cases{
        {"no nrf52 image", AdminAppVariant::NRF52, sim::FirmwareProfile::Current,
         [](auto& o) { o.variants = {Variant::LPC55}; },
         "The firmware release does not contain an image for the nrf52 hardware variant", false},
        {"test-signed", AdminAppVariant::LPC55, sim::FirmwareProfile::Current,
         [](auto& o) { o.signer = sim::maker::Signer::Test; },
         "Failed to validate firmware image: Firmware image is not signed by Quillbox (signed by: "
         "Quillbox Test)",
         false},
        {"unsigned", AdminAppVariant::LPC55, sim::FirmwareProfile::Current,
         [](auto& o) { o.signer = sim::maker::Signer::None; },
         "Failed to validate firmware image: Firmware image is not signed", false},
        {"wrong version", AdminAppVariant::LPC55, sim::FirmwareProfile::Current,
         [](auto& o) { o.break_check = "wrong-version"; },
         "Failed to validate firmware image: The firmware image for the release v1.8.3 has an "
         "unexpected product version (v1.8.4).",
         false},
        {"no nrf52 image, no variant", AdminAppVariant::NRF52, sim::FirmwareProfile::ShortStatus4,
         [](auto& o) { o.variants = {Variant::LPC55}; },
         "The firmware release does not contain an image for the nrf52 hardware variant", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& virtual_key = replace_key([&](sim::KeyDescription& d) {
            d.variant = c.variant;
            d.profile = c.profile;
        });
        handler = update_test::FakeDeviceHandler(simulator);
        handler.bootloader_variant =
            c.variant == AdminAppVariant::NRF52 ? Variant::NRF52 : Variant::LPC55;
        ui = update_test::RecordingUi();

        // The container is built with the case's edit, which breaks its image set, signature or
        // version.
        const Outcome outcome = run_key(container_file("v1.8.3", c.edit));

        EXPECT_EQ(outcome.kind, "error");
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(virtual_key.touch_requests(), c.rebooted ? 1 : 0);
        EXPECT_EQ(virtual_key.mode() == sim::KeyMode::Firmware, !c.rebooted);
        EXPECT_EQ(handler.await_bootloader_calls, c.rebooted ? 1 : 0);
        EXPECT_EQ(ui.called("confirm_update"), c.rebooted);
        // A refused release writes no image in either case.
        EXPECT_TRUE(handler.bootloader_log->images.empty());
        // A bootloader it was handed is closed again.
        EXPECT_EQ(handler.bootloader_log->closes, c.rebooted ? 1 : 0);
    }
}

TEST_F(UpdaterTest, AFailedInstallationLeavesTheKeyInItsBootloader) {
    add_key();
    // The install itself fails after the reboot, with the data-abort error.
    handler.install_failure = std::make_exception_ptr(McuBootDataAbortError());
    const Outcome outcome = run_key(container_file("v1.8.3"));
    EXPECT_EQ(outcome.kind, "error");
    EXPECT_EQ(outcome.message, "Failed to perform firmware update: Mboot: Data aborted by sender");
    // The key is left in its LPC55 bootloader, while the bootloader handed to the procedure is
    // still closed once.
    EXPECT_EQ(simulator.key("qb3").mode(), sim::KeyMode::Lpc55Bootloader);
    EXPECT_EQ(handler.bootloader_log->closes, 1);
    EXPECT_EQ(ui.open_displays, 0);
    // No finalization wait starts after a failed install.
    EXPECT_TRUE(handler.await_device_retries.empty());
}

// The procedure's cancel check (the window closing, Ctrl-C) reaches the transfer too.
TEST_F(UpdaterTest, TheCancelCheckReachesTheTransfer) {
    add_key();
    updates::HttpContext cancelled;
    // The check always reports cancellation, so the first transfer that consults it stops.
    cancelled.cancelled = [] { return true; };
    auto device = open_key();
    const Outcome outcome =
        run(*device, container_file("v1.8.3"), std::nullopt, false, {}, cancelled);
    EXPECT_EQ(outcome.kind, "error");
    EXPECT_EQ(outcome.message, "Failed to perform firmware update: The request was cancelled");
    // Cancellation reaches the image transfer after the reboot, so the key is left in its
    // bootloader.
    EXPECT_EQ(simulator.key("qb3").mode(), sim::KeyMode::Lpc55Bootloader);
    EXPECT_EQ(handler.bootloader_log->closes, 1);
}

TEST_F(UpdaterTest, AKeyThatStillReportsItsOldVersionFailsTheUpdate) {
    add_key();  // comes back on 1.8.2
    const Outcome outcome = run_key(container_file("v1.8.3"));
    EXPECT_EQ(outcome.kind, "error");
    // The install itself succeeded, but the key came back on the version it had before.
    EXPECT_EQ(outcome.message,
              "The firmware update to v1.8.3 was successful, but the firmware is still reporting "
              "version v1.8.2.");
    EXPECT_EQ(ui.names().back(), "end");  // the finalization display ended after the message
}

TEST_F(UpdaterTest, ReleaseAndContainerFailuresNameTheirStep) {
    add_key();
    release("v1.8.3");
    // Two releases have broken containers: one with a bad checksum, one whose version does not
    // match the tag.
    release("v1.8.4", [](auto& o) { o.break_check = "wrong-checksum"; });
    release("v1.8.5", [](auto& o) { o.break_check = "version-mismatch"; });
    // A tag without the "v" prefix, whose container name cannot be built from the tag.
    sim::ReleaseStore(maker).publish({"Quillbox", "quillbox-3-firmware", "1.8.6", {}, {}},
                                     {{"firmware-qb3-v1.8.6.zip", Bytes{1, 2, 3}}});
    // A release without any firmware-qb3 asset.
    sim::ReleaseStore(maker).publish({"Quillbox", "quillbox-3-firmware", "v1.8.7", {}, {}},
                                     {{"notes.txt", Bytes{1, 2, 3}}});
    struct Case {
        std::string tag;
        std::string message;
    };
    // Each failure names its step: lookup, parse, version check, tag parsing and asset lookup;
    // v9.9.9 was never published.
    const std::vector<Case> cases{
        {"v9.9.9", "Failed to get firmware release v9.9.9: Failed to find firmware release v9.9.9"},
        {"v1.8.4",
         "Failed to parse firmware container for v1.8.4: Invalid checksum for file manifest.json "
         "in "
         "firmware container"},
        {"v1.8.5", "The firmware container for v1.8.5 has the version v1.8.6"},
        {"1.8.6",
         "Failed to parse version from release tag: Missing v prefix for firmware version: 1.8.6"},
        {"v1.8.7",
         "Failed to find firmware image for release v1.8.7: Failed to find asset for "
         "release v1.8.7 matching firmware-qb3-v.*\\.zip$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        ui = update_test::RecordingUi();
        const Outcome outcome = run_key(std::nullopt, c.tag);
        EXPECT_EQ(outcome.kind, "error");
        EXPECT_EQ(outcome.message, c.message);
    }

    // The service serves the asset with a short body, so the download of v1.8.3 fails.
    service->add_behaviour(
        {sim::ReleaseBehaviour::ShortBody, sim::BehaviourTarget::Asset, 1, {}, 0});
    EXPECT_THAT(run_key(std::nullopt, "v1.8.3").message,
                StartsWith("Failed to download latest firmware update v1.8.3: "));
    service->add_behaviour(
        {sim::ReleaseBehaviour::ServerError, sim::BehaviourTarget::Api, 1, {}, 0});
    // The API now answers with a server error, so even the latest-release lookup fails.
    EXPECT_THAT(run_key().message,
                StartsWith("Failed to find latest firmware release: HTTP error 500"));

    const auto garbage = scratch / "garbage.zip";
    std::ofstream(garbage) << "no zip";
    // A file that is not a zip fails at container parsing, not at download.
    EXPECT_THAT(run_key(garbage).message, StartsWith("Failed to parse firmware container: "));
}

TEST_F(UpdaterTest, ADownloadIsCancelledByItsDisplayOrItsCancelCheck) {
    add_key();
    // A 64 KiB image, so the download gives its display more than one report.
    release("v1.8.3", [](auto& o) { o.image_size = 64 * 1024; });
    // The display fails at its first report, which cancels the download.
    ui.fail_download_at = 1;
    const Outcome by_display = run_key();
    EXPECT_EQ(by_display.message,
              "Failed to download latest firmware update v1.8.3: download cancelled");
    // The download display is ended even though the download was cancelled.
    EXPECT_EQ(ui.open_displays, 0);

    ui = update_test::RecordingUi();
    updates::HttpContext cancelled;
    cancelled.cancelled = [] { return true; };
    auto device = open_key();
    // The cancel check stops the release lookup before any download starts.
    const Outcome by_check = run(*device, std::nullopt, std::nullopt, false, {}, cancelled);
    EXPECT_THAT(by_check.message,
                StartsWith("Failed to find latest firmware release: The request for"));
    EXPECT_THAT(by_check.message, HasSubstr("was cancelled"));
}

TEST(UpdateMessageTest, PartsAreJoinedInOrder) {
    EXPECT_EQ(UpdateMessage("Only").to_string(), "Only");
    // The parts are joined with ": " and the cause follows after a space: "First: Second? Cause".
    EXPECT_EQ(UpdateMessage(std::vector<std::string>{"First", "Second?"},
                            std::make_exception_ptr(Error("Cause")))
                  .to_string(),
              "First: Second? Cause");
    // A cause that is not an Error adds "unknown failure" in place of its text.
    EXPECT_EQ(UpdateMessage("Text.", std::make_exception_ptr(42)).to_string(),
              "Text. unknown failure");
}

}  // namespace
