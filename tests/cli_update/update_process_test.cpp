// quillbox update as a user runs it: the simulator daemon with virtual keys and a test maker's
// release service. Most releases hold stand-in images that no reader accepts, so those updates
// end at the image check; the questions, --yes, the exit statuses and Ctrl-C are what they
// follow. One release holds the maker's real images and is installed to its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/run_process.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/release.hpp"
#include "sim/maker/variants.hpp"
#include "update/support/rig.hpp"
#include "update/support/test_images.hpp"

namespace {

using namespace quillbox;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* DOWNLOAD_QUESTION = "Do you want to download the firmware version v1.8.3?";
constexpr const char* VALIDATION_FAILED =
    "Quillbox 3 update failed: Failed to validate firmware image: Failed to parse firmware image\n";

class UpdateCommand : public ::testing::Test {
  protected:
    UpdateCommand() : directory(update_test::make_temporary_directory("quillbox-cli-update")) {
        maker = directory / "maker";
        update_test::copy_maker(maker);
        sim::maker::ScopedImageWriter lpc55(Variant::LPC55,
                                            update_test::test_image_writer(Variant::LPC55));
        sim::maker::ScopedImageWriter nrf52(Variant::NRF52,
                                            update_test::test_image_writer(Variant::NRF52));
        for (const char* tag : {"v1.8.1", "v1.8.3"}) {
            sim::maker::FirmwareReleaseOptions options;
            options.tag = tag;
            options.image_size = 20000;
            sim::maker::release_firmware(maker, options);
        }
        sim::maker::FirmwareReleaseOptions file_options;
        file_options.tag = "v1.8.4";
        file_options.image_size = 1000;
        container = directory / "firmware-qb3-v1.8.4.zip";
        const Bytes bytes = sim::maker::build_firmware_container(maker, file_options);
        std::ofstream(container, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));

        // "old": firmware that does not report its variant, so the image check waits for the
        // bootloader. The daemon provisions every key's bootloader with the maker's identity.
        json old = {{"id", "old"}, {"firmware", "1.8.2"}, {"profile", "status-4"}};
        old["plugged"] = false;
        // "slow": the same, but once touched it takes ten minutes to come back as a bootloader.
        json slow = old;
        slow["id"] = "slow";
        slow["reboot_delay_ms"] = 600000;
        json keys = {{"keys", json::array()}};
        for (const json& key : {json{{"id", "qb3"}, {"firmware", "1.8.2"}}, old, slow})
            keys["keys"].push_back(key);
        std::ofstream(directory / "keys.json") << keys.dump();
        socket = (directory / "sim.sock").string();
        daemon = std::make_unique<cli_test::BackgroundProcess>(
            QUILLBOX_SIM,
            std::vector<std::string>{"--socket", socket, "--maker", maker.string(), "--scenario",
                                     (directory / "keys.json").string()},
            (directory / "daemon.log").string());
    }

    ~UpdateCommand() override {
        daemon.reset();
        std::filesystem::remove_all(directory);
    }

    void SetUp() override {
        for (int i = 0; i < 500 && daemon->running(); ++i) {
            if (std::filesystem::exists(socket))
                return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the simulator daemon did not start: "
               << cli_test::slurp((directory / "daemon.log").string());
    }

    std::map<std::string, std::string> environment() const {
        return {{"QUILLBOX_SIMULATOR", socket},
                {"QUILLBOX_SETTINGS", (maker / "settings.json").string()}};
    }

    // Runs quillbox with an empty standard input (no terminal to ask on).
    cli_test::Result quillbox(std::vector<std::string> args) {
        return cli_test::run_process(QUILLBOX_CLI, args, environment(), "/dev/null");
    }

    cli_test::Result ctl(const std::vector<std::string>& words) {
        std::vector<std::string> args{"ctl", "--socket", socket};
        args.insert(args.end(), words.begin(), words.end());
        return cli_test::run_process(QUILLBOX_SIM, args);
    }

    // The key's entry in the daemon's list.
    json key_state(const std::string& id) {
        const json listed = json::parse(ctl({"list"}).out);
        for (const auto& key : listed["keys"])
            if (key["id"] == id)
                return key;
        return nullptr;
    }

    // Starts quillbox in the background; its error stream goes to `log`.
    std::unique_ptr<cli_test::BackgroundProcess> start(const std::vector<std::string>& args,
                                                       const std::filesystem::path& log) {
        return std::make_unique<cli_test::BackgroundProcess>(QUILLBOX_CLI, args, log.string(),
                                                             environment());
    }

    // Waits (boundedly) until `log` holds `text`.
    static bool appears(const std::filesystem::path& log, const std::string& text) {
        for (int i = 0; i < 1500; ++i) {
            if (cli_test::slurp(log.string()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::filesystem::path directory, maker, container;
    std::string socket;
    std::unique_ptr<cli_test::BackgroundProcess> daemon;
};

TEST_F(UpdateCommand, WithoutATerminalEveryQuestionIsAnsweredNo) {
    const auto result = quillbox({"update"});
    EXPECT_EQ(result.status, 3);
    // Which key, then what the download brings, then the question.
    EXPECT_THAT(result.err, ::testing::StartsWith("Updating the Quillbox 3 "));
    EXPECT_THAT(result.err, HasSubstr(", firmware v1.8.2\nQuillbox 3 firmware: v1.8.2 -> v1.8.3\n"
                                      "Download size: "));
    EXPECT_THAT(result.err, EndsWith(std::string(DOWNLOAD_QUESTION) +
                                     " [y/N] no (no terminal to ask on; --yes answers yes)\n"
                                     "Quillbox 3 update aborted: Abort: canceled by user (confirm "
                                     "download)\n"));
    EXPECT_EQ(result.out, "");

    const auto older = quillbox({"update", "--version", "v1.8.1"});
    EXPECT_EQ(older.status, 3);
    EXPECT_THAT(older.err,
                HasSubstr("aborted: firmware v1.8.1 is older than the firmware on the device "
                          "(v1.8.2)"));
    EXPECT_EQ(key_state("qb3")["touch_requests"], 0);

    // A container file asks no download question. With a key that does not report its variant
    // the image check waits for the bootloader, so the update question is the first.
    ASSERT_EQ(ctl({"unplug", "qb3"}).status, 0);
    ASSERT_EQ(ctl({"plug", "old"}).status, 0);
    const auto from_file = quillbox({"update", "--file", container.string()});
    EXPECT_EQ(from_file.status, 3);
    EXPECT_THAT(from_file.err, Not(HasSubstr("download")));
    EXPECT_THAT(from_file.err, EndsWith("update aborted: canceled by user (confirm update)\n"));
}

// The key reports its variant: the release's image for it is checked while the key still runs
// its firmware, and the update fails without the key ever restarting.
TEST_F(UpdateCommand, YesRunsTheUpdateUpToTheImageCheckBeforeTheReboot) {
    const auto result = quillbox({"update", "--yes"});
    EXPECT_EQ(result.status, 10) << result.err;  // a refused image
    EXPECT_THAT(result.err, HasSubstr(std::string(DOWNLOAD_QUESTION) + " [y/N] yes (--yes)\n"));
    EXPECT_THAT(result.err, Not(HasSubstr("perform the firmware update now")));
    EXPECT_THAT(result.err, EndsWith(VALIDATION_FAILED));
    const json state = key_state("qb3");
    EXPECT_EQ(state["mode"], "firmware");
    EXPECT_EQ(state["touch_requests"], 0);

    // For a script: the same end as one JSON document.
    const auto json_result = quillbox({"--json", "update", "--yes"});
    EXPECT_EQ(json_result.status, 10) << json_result.err;
    const json document = json::parse(json_result.out, nullptr, false);
    EXPECT_EQ(document["error"]["code"], "refused-image") << json_result.out;
    EXPECT_THAT(document["error"]["message"].get<std::string>(),
                HasSubstr("Failed to validate firmware image"));
}

// Without the variant in its status the key restarts into its bootloader first; the update
// started again from there needs the bootloader warning ignored.
TEST_F(UpdateCommand, AKeyLeftInItsBootloaderIsUpdatedAgainWithItsWarningIgnored) {
    ASSERT_EQ(ctl({"unplug", "qb3"}).status, 0);
    ASSERT_EQ(ctl({"plug", "old"}).status, 0);
    const auto first = quillbox({"update", "--yes"});
    EXPECT_EQ(first.status, 10) << first.err;
    EXPECT_THAT(first.err, HasSubstr("Touch your Quillbox 3 to let it restart into its "
                                     "bootloader...\nDevice is in bootloader mode\n"));
    // The failure, then what it left the key in and the command that finishes the update.
    const std::string finish = "quillbox update --ignore-warning update-from-bootloader\n";
    EXPECT_THAT(first.err, HasSubstr(VALIDATION_FAILED +
                                     std::string("The key was restarting into its bootloader")));
    EXPECT_THAT(first.err,
                EndsWith("If it shows in its bootloader, finish the update with: " + finish));
    EXPECT_EQ(key_state("old")["mode"], "lpc55-bootloader");

    const auto again = quillbox({"update", "--yes"});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("update failed: The current state of the device cannot be "
                                     "checked as it is already in bootloader mode."));
    EXPECT_THAT(again.err,
                HasSubstr("(to update anyway: --ignore-warning update-from-bootloader)\nThe key "
                          "is still in its bootloader; nothing was written to it. Finish the "
                          "update with: " +
                          finish));

    const auto ignored =
        quillbox({"update", "--yes", "--ignore-warning", "update-from-bootloader"});
    EXPECT_EQ(ignored.status, 10);
    EXPECT_THAT(ignored.err, HasSubstr("Warning: The current state of the device cannot be "
                                       "checked"));
    EXPECT_THAT(ignored.err, HasSubstr("Continue anyway? [y/N] yes (--yes)\n"));
    EXPECT_THAT(ignored.err, HasSubstr(VALIDATION_FAILED));
}

TEST_F(UpdateCommand, CommandLineMistakesAndHelp) {
    const auto unknown = quillbox({"update", "--ignore-warning", "nope"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("quillbox: Unexpected update warning id: nope"));
    EXPECT_EQ(quillbox({"update", "--file", "f.zip", "--version", "v1.8.3"}).status, 2);

    const auto help = quillbox({"update", "--help"});
    EXPECT_EQ(help.status, 0);
    // The help is laid out for the terminal's width: its words are compared, not its lines.
    std::string words;
    for (char c : help.out) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!words.empty() && words.back() != ' '))
            words += blank ? ' ' : c;
    }
    EXPECT_THAT(words, HasSubstr(" update [--all] [--file FILE] [--version TAG] [--reinstall] "
                                 "[--yes] [--ignore-warning WARNING]... "
                                 "[--ignore-quilltool-version] "));
    EXPECT_THAT(words, HasSubstr("Ctrl-C is safe until the key has been touched"));
    EXPECT_THAT(words, HasSubstr("Exit status: 0 when the key was updated or is up to date "
                                 "(with --all: every key), 1 when the update failed, 2 for a "
                                 "mistake in the command line, 3 when the update was aborted"));
}

TEST_F(UpdateCommand, CtrlCDuringTheDownloadAbortsCleanly) {
    ASSERT_EQ(ctl({"release-behaviour", "stall", "--on", "asset"}).status, 0);
    const auto log = directory / "update.log";
    auto update = start({"update", "--yes"}, log);
    ASSERT_TRUE(appears(log, "[y/N] yes (--yes)")) << cli_test::slurp(log.string());
    std::this_thread::sleep_for(200ms);  // into the download
    update->send(SIGINT);
    EXPECT_EQ(update->wait(), 3);
    EXPECT_THAT(cli_test::slurp(log.string()), HasSubstr("Quillbox 3 update aborted: "));
    EXPECT_EQ(key_state("qb3")["touch_requests"], 0);
}

// At the touch prompt nothing has changed yet: Ctrl-C (or a termination) withdraws the touch
// request, says so, and the key keeps its firmware, serves the next command at once and does not
// restart when touched later.
TEST_F(UpdateCommand, CtrlCAtTheTouchPromptWithdrawsTheTouchRequest) {
    ASSERT_EQ(ctl({"unplug", "qb3"}).status, 0);
    ASSERT_EQ(ctl({"plug", "old"}).status, 0);
    ASSERT_EQ(ctl({"timeout", "old", "600000"}).status, 0);
    ASSERT_EQ(ctl({"touch", "old", "manual"}).status, 0);
    const std::string withdrawn =
        "Quillbox 3 update aborted: The touch request was cancelled before the key restarted; "
        "nothing was changed on the key\n";
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 3}, {SIGTERM, 143}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const auto log = directory / ("update" + std::to_string(++round) + ".log");
        auto update = start({"update", "--yes"}, log);
        ASSERT_TRUE(appears(log, "Touch your Quillbox 3")) << cli_test::slurp(log.string());
        update->send(c.signal);
        EXPECT_EQ(update->wait(), c.status);
        const std::string text = cli_test::slurp(log.string());
        EXPECT_THAT(text, HasSubstr(withdrawn));
        EXPECT_THAT(text, Not(HasSubstr("may leave the key in its bootloader")));
        EXPECT_EQ(key_state("old")["mode"], "firmware");
        const auto next = quillbox({"--json", "status"});
        EXPECT_EQ(next.status, 0) << next.err;
    }
    ASSERT_EQ(ctl({"press", "old"}).status, 0);
    std::this_thread::sleep_for(500ms);  // longer than the key's restart would take
    EXPECT_EQ(key_state("old")["mode"], "firmware");
}

// Once the key was touched it restarts: the first Ctrl-C asks to wait; the second stops with the
// command that finishes the update.
TEST_F(UpdateCommand, CtrlCOnceTheKeyRestartsAsksToWaitThenStops) {
    ASSERT_EQ(ctl({"unplug", "qb3"}).status, 0);
    ASSERT_EQ(ctl({"plug", "slow"}).status, 0);
    ASSERT_EQ(ctl({"touch", "slow", "manual"}).status, 0);
    const auto log = directory / "update.log";
    auto update = start({"update", "--yes"}, log);
    ASSERT_TRUE(appears(log, "Touch your Quillbox 3")) << cli_test::slurp(log.string());
    ASSERT_EQ(ctl({"press", "slow"}).status, 0);
    // The key restarts for minutes; the update waits for its bootloader.
    ASSERT_TRUE(appears(log, "Device is in bootloader mode")) << cli_test::slurp(log.string());
    update->send(SIGINT);
    ASSERT_TRUE(appears(log, "please wait until it has finished"));
    EXPECT_TRUE(update->running());
    update->send(SIGINT);
    EXPECT_EQ(update->wait(), 3);
    EXPECT_THAT(cli_test::slurp(log.string()),
                HasSubstr("to finish the firmware update, run: quillbox update --ignore-warning "
                          "update-from-bootloader\n"));
}

// A key on the newest version is up to date: nothing is written, exit 0; --reinstall writes the
// same version again.
TEST_F(UpdateCommand, AKeyOnTheNewestVersionIsUpToDate) {
    sim::maker::FirmwareReleaseOptions options;
    options.tag = "v1.8.2";
    options.image_size = 16 * 1024;
    sim::maker::release_firmware(maker, options);
    const auto same = quillbox({"update", "--yes"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(
        same.out,
        "Quillbox 3 is already up to date (v1.8.2); --reinstall installs this version again\n");
    EXPECT_EQ(key_state("qb3")["touch_requests"], 0);

    const auto again = quillbox({"update", "--yes", "--reinstall"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("The version of the firmware image is the same as on the "
                                     "device. Do you want to continue anyway? [y/N] yes"));
    EXPECT_EQ(again.out, "Quillbox 3 successfully updated to v1.8.2\n");
    EXPECT_EQ(key_state("qb3")["touch_requests"], 1);

    // A version given without its "v" is the release's tag.
    const auto plain = quillbox({"update", "--yes", "--version", "1.8.2"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(plain.out, HasSubstr("already up to date"));
}

// A serial bootloader that dribbles its answers a byte at a time: the second Ctrl-C ends the
// transfer itself at its next read, so the update reports its own stop (the port closed) rather
// than the program being cut off; the key waits in its bootloader for the next update.
TEST_F(UpdateCommand, CtrlCTwiceEndsATransferToASlowBootloader) {
    sim::maker::FirmwareReleaseOptions options;
    options.model = Model::QBPK;
    options.tag = "v1.1.0";
    options.image_size = 16 * 1024;
    sim::maker::release_firmware(maker, options);
    ASSERT_EQ(ctl({"remove-key", "qb3"}).status, 0);
    ASSERT_EQ(ctl({"add-key", R"({"id": "pk", "model": "QBPK", "firmware": "1.0.0"})"}).status, 0);
    ASSERT_EQ(ctl({"dfu-fault", "pk", "slow", "300"}).status, 0);

    const auto log = directory / "update.log";
    auto update = start({"update", "--yes"}, log);
    ASSERT_TRUE(appears(log, "Device is in bootloader mode")) << cli_test::slurp(log.string());
    update->send(SIGINT);
    ASSERT_TRUE(appears(log, "please wait until it has finished"));
    update->send(SIGINT);
    EXPECT_EQ(update->wait(), 3);
    const std::string said = cli_test::slurp(log.string());
    EXPECT_THAT(said, HasSubstr("to finish the firmware update, run: quillbox update "
                                "--ignore-warning update-from-bootloader\n"));
    EXPECT_THAT(said, HasSubstr("Quillbox Passkey update aborted: Failed to perform firmware "
                                "update: The request was cancelled"));
    EXPECT_EQ(key_state("pk")["mode"], "nrf52-bootloader");

    ASSERT_EQ(ctl({"dfu-fault", "pk", "none"}).status, 0);
    const auto finish = quillbox({"update", "--yes", "--ignore-warning", "update-from-bootloader"});
    EXPECT_EQ(finish.status, 0) << finish.err;
    EXPECT_EQ(key_state("pk")["firmware"], "v1.1.0");
}

// A whole install through the daemon: the release holds the maker's real images, which the
// key's ROM (provisioned by the daemon) and the companion's settings trust.
TEST_F(UpdateCommand, YesUpdatesAKeyWhoseReleaseItCanRead) {
    // The maker's own writers this time.
    sim::maker::FirmwareReleaseOptions options;
    options.tag = "v1.9.0";
    options.image_size = 16 * 1024;
    sim::maker::release_firmware(maker, options);

    const auto result = quillbox({"update", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Quillbox 3 successfully updated to v1.9.0\n");
    EXPECT_THAT(result.err, HasSubstr("Device is in bootloader mode\n"));
    const json state = key_state("qb3");
    EXPECT_EQ(state["mode"], "firmware");
    EXPECT_EQ(state["firmware"], "v1.9.0");
}

// The same for a Quillbox Passkey added while the daemon runs (its serial DFU bootloader is
// provisioned like the scenario's keys): the serial port leaves no complaint of Qt's behind.
TEST_F(UpdateCommand, YesUpdatesAPasskeyThroughItsSerialBootloader) {
    sim::maker::FirmwareReleaseOptions options;
    options.model = Model::QBPK;
    options.tag = "v1.1.0";
    options.image_size = 16 * 1024;
    sim::maker::release_firmware(maker, options);
    ASSERT_EQ(ctl({"remove-key", "qb3"}).status, 0);
    ASSERT_EQ(ctl({"add-key", R"({"id": "pk", "model": "QBPK", "firmware": "1.0.0"})"}).status, 0);

    const auto result = quillbox({"update", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Quillbox Passkey successfully updated to v1.1.0\n");
    EXPECT_THAT(result.err, Not(HasSubstr("QSocketNotifier")));
    EXPECT_THAT(result.err, Not(HasSubstr("QObject")));
    EXPECT_EQ(key_state("pk")["firmware"], "v1.1.0");
}

}  // namespace
