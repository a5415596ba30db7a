// quillbox firmware latest|download|inspect against the simulator daemon serving a test maker's
// releases, as a user runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/run_process.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/release.hpp"
#include "sim/maker/variants.hpp"

namespace {

using namespace quillbox;
using nlohmann::json;
using ::testing::HasSubstr;

// Stand-in images until the image formats have writers of their own.
sim::maker::ImageWriter placeholder_writer() {
    // The writer's function writes a short text naming the release version, then fills with '.' up
    // to request.size, so each image has the requested length (20000 bytes here, as inspect
    // reports in the first test).
    return {{}, [](const sim::maker::ImageRequest& request) {
                const std::string text =
                    fmt::format("placeholder image {}\n", request.version.to_string());
                Bytes image(text.begin(), text.end());
                image.resize(request.size, '.');
                return image;
            }};
}

class FirmwareCommands : public ::testing::Test {
  protected:
    FirmwareCommands() {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer;
        // std::string::data() gives one.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillbox-firmware-XXXXXX").string();
        directory = mkdtemp(pattern.data());
        maker = directory / "maker";
        downloads = directory / "downloads";
        std::filesystem::create_directories(downloads);
        // The maker tree is set up first, because every release below is written into it.
        sim::maker::init(maker);
        // Both writers are held only while the releases are made, so every variant image in the
        // two releases comes from the placeholder writer.
        sim::maker::ScopedImageWriter lpc55(Variant::LPC55, placeholder_writer());
        sim::maker::ScopedImageWriter nrf52(Variant::NRF52, placeholder_writer());
        // Releases are made in this order, so v1.8.3 is the one `firmware latest` reports and
        // v1.8.2 is reached only with --version.
        for (const char* tag : {"v1.8.2", "v1.8.3"}) {
            sim::maker::FirmwareReleaseOptions options;
            options.tag = tag;
            options.sdk = "v0.1.0";
            options.image_size = 20000;
            sim::maker::release_firmware(maker, options);
        }
        // The same socket path goes to the daemon and to every ctl call, so ctl changes the
        // answers of this test's daemon.
        socket = (directory / "sim.sock").string();
        // The daemon starts after both releases exist, so it serves them from the start; its log
        // feeds the failure message in SetUp.
        daemon = std::make_unique<cli_test::BackgroundProcess>(
            QUILLBOX_SIM, std::vector<std::string>{"--socket", socket, "--maker", maker.string()},
            (directory / "daemon.log").string());
    }

    // The daemon is stopped before its directory, socket and log are removed.
    ~FirmwareCommands() override {
        daemon.reset();
        std::filesystem::remove_all(directory);
    }

    // Polls at most 500 times, 10 ms apart (about five seconds), and stops early if the daemon
    // exits; the socket existing means the settings file is ready too.
    void SetUp() override {
        // The service's address is in the settings file before the socket opens.
        for (int i = 0; i < 500 && daemon->running(); ++i) {
            if (std::filesystem::exists(socket))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reached on timeout or when the daemon has exited; the daemon log usually says why.
        FAIL() << "the simulator daemon did not start: "
               << cli_test::slurp((directory / "daemon.log").string());
    }

    // Runs the CLI with QUILLBOX_SETTINGS set to the maker's settings file, which holds the
    // simulator service's address.
    cli_test::Result quillbox(const std::vector<std::string>& args) {
        return cli_test::run_process(QUILLBOX_CLI, args,
                                     {{"QUILLBOX_SETTINGS", (maker / "settings.json").string()}});
    }

    // Sends words to the running daemon through its socket, to change how it answers the CLI's
    // next requests.
    cli_test::Result ctl(const std::vector<std::string>& words) {
        std::vector<std::string> args{"ctl", "--socket", socket};
        args.insert(args.end(), words.begin(), words.end());
        return cli_test::run_process(QUILLBOX_SIM, args);
    }

    std::filesystem::path directory, maker, downloads;
    std::string socket;
    std::unique_ptr<cli_test::BackgroundProcess> daemon;
};

TEST_F(FirmwareCommands, LatestDownloadAndInspect) {
    // --model qb3 is given here; the JSON call below leaves it out and gets the same tag and a qb3
    // container.
    auto latest = quillbox({"firmware", "latest", "--model", "qb3"});
    ASSERT_EQ(latest.status, 0) << latest.err;
    EXPECT_EQ(latest.out, "v1.8.3\n");
    auto latest_json = json::parse(quillbox({"--json", "firmware", "latest"}).out);
    EXPECT_EQ(latest_json["tag"], "v1.8.3");
    EXPECT_EQ(latest_json["repository"], "Quillbox/quillbox-3-firmware");
    EXPECT_THAT(latest_json["container"].get<std::string>(), HasSubstr("/firmware-qb3-v1.8.3.zip"));

    // No --version, so the latest release is stored under the container's own file name.
    auto download = quillbox({"firmware", "download", "--dir", downloads.string()});
    ASSERT_EQ(download.status, 0) << download.err;
    const auto stored = downloads / "firmware-qb3-v1.8.3.zip";
    EXPECT_EQ(download.out, "Downloaded firmware v1.8.3 to " + stored.string() + "\n");
    EXPECT_EQ(download.err, "");  // no progress bar when the output is no terminal
    EXPECT_TRUE(std::filesystem::exists(stored));

    // The second download into the same directory is refused with status 1; the one after it
    // passes only because of --overwrite.
    auto again = quillbox({"firmware", "download", "--dir", downloads.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err,
                HasSubstr("already exists and may not be overwritten (--overwrite replaces it)"));
    EXPECT_EQ(quillbox({"firmware", "download", "--dir", downloads.string(), "--overwrite"}).status,
              0);

    // --version picks the older release; the JSON reply gives the path it was stored at.
    auto older = json::parse(quillbox({"--json", "firmware", "download", "--version", "v1.8.2",
                                       "--dir", downloads.string()})
                                 .out);
    EXPECT_EQ(older["tag"], "v1.8.2");
    EXPECT_EQ(older["path"], (downloads / "firmware-qb3-v1.8.2.zip").string());

    // The text report has a header block, then one line per variant image with its file name and
    // size.
    auto inspect = quillbox({"firmware", "inspect", stored.string()});
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_THAT(
        inspect.out,
        HasSubstr("Model:         Quillbox 3\nVersion:       v1.8.3\nSDK minimum:   v0.1.0\n"
                  "Tool minimum:  -\n"));
    EXPECT_THAT(inspect.out, HasSubstr("lpc55  firmware-qb3xn-lpc55-v1.8.3.sb2  20000 bytes"));
    EXPECT_THAT(inspect.out, HasSubstr("nrf52  firmware-qb3xn-nrf52-v1.8.3.zip  20000 bytes"));
    auto inspected = json::parse(quillbox({"--json", "firmware", "inspect", stored.string()}).out);
    EXPECT_EQ(inspected["version"], "v1.8.3");
    EXPECT_EQ(inspected["images"].size(), 2u);
    // --model names the model the container must be for; a container for another model fails with
    // status 1.
    auto wrong_model = quillbox({"firmware", "inspect", "--model", "qbpk", stored.string()});
    EXPECT_EQ(wrong_model.status, 1);
    EXPECT_THAT(wrong_model.err,
                HasSubstr("Expected firmware container for Quillbox Passkey, got Quillbox 3"));
}

TEST_F(FirmwareCommands, ServiceFailuresAreReported) {
    // A release tag the service does not have gives status 1, not the network status 9.
    auto missing =
        quillbox({"firmware", "download", "--version", "v9.9.9", "--dir", downloads.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "quillbox: Failed to find firmware release v9.9.9\n");

    // The service's failures have the status of network failures.
    auto none = quillbox({"firmware", "latest", "--model", "qbpk"});
    EXPECT_EQ(none.status, 9);
    EXPECT_THAT(none.err, HasSubstr("HTTP error 404"));

    // The 500 answer applies to one API request only: the call after the failing one succeeds, so
    // the behaviour is set again before the JSON check.
    ASSERT_EQ(ctl({"release-behaviour", "500", "--on", "api"}).status, 0);
    auto failed = quillbox({"firmware", "latest"});
    EXPECT_EQ(failed.status, 9);
    EXPECT_THAT(failed.err, HasSubstr("HTTP error 500 (Internal Server Error)"));
    EXPECT_EQ(quillbox({"firmware", "latest"}).status, 0);  // once only
    ASSERT_EQ(ctl({"release-behaviour", "500", "--on", "api"}).status, 0);
    auto failed_json = quillbox({"--json", "firmware", "latest"});
    EXPECT_EQ(failed_json.status, 9);
    // Parsed without exceptions, so output that is not JSON fails the expectation and prints the
    // output instead of aborting the test.
    const json error = json::parse(failed_json.out, nullptr, false);
    EXPECT_EQ(error["error"]["code"], "network") << failed_json.out;
    EXPECT_THAT(error["error"]["message"].get<std::string>(), HasSubstr("HTTP error 500"));

    // The asset answer ends early; the download fails with status 9 and leaves nothing in the
    // downloads directory.
    ASSERT_EQ(ctl({"release-behaviour", "short-body", "--on", "asset"}).status, 0);
    auto short_body = quillbox({"firmware", "download", "--dir", downloads.string()});
    EXPECT_EQ(short_body.status, 9);
    EXPECT_THAT(short_body.err, HasSubstr("closed before the whole answer arrived"));
    EXPECT_TRUE(std::filesystem::is_empty(downloads));

    // ctl refuses an unknown behaviour with status 1; an unknown model is a usage error in the
    // CLI, status 2.
    EXPECT_EQ(ctl({"release-behaviour", "teapot"}).status, 1);
    EXPECT_EQ(quillbox({"firmware", "latest", "--model", "qb4"}).status, 2);
}

// A signal during a download (Ctrl-C, a termination, a hang-up) ends the program as the signal
// says and leaves no partial file behind.
TEST_F(FirmwareCommands, ASignalDuringADownloadLeavesNoPartialFile) {
    // The stall is set again in each round, and each round must end with an empty downloads
    // directory, because the next round takes a file appearing there as the sign that its download
    // started.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_EQ(ctl({"release-behaviour", "stall", "--on", "asset"}).status, 0);
        cli_test::BackgroundProcess download(
            QUILLBOX_CLI, {"firmware", "download", "--dir", downloads.string()},
            (directory / "download.log").string(),
            {{"QUILLBOX_SETTINGS", (maker / "settings.json").string()}});
        // The partial file is there once the asset is asked for; the service then says nothing.
        bool started = false;
        // Waits at most 1000 × 10 ms, and stops if the download process exits first.
        for (int i = 0; i < 1000 && !started && download.running(); ++i) {
            started = !std::filesystem::is_empty(downloads);
            if (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(started) << cli_test::slurp((directory / "download.log").string());
        // The signal arrives while the service is stalled, so the download is still mid-transfer.
        download.send(signal);
        // The expected status is 128 plus the signal number; for SIGINT (2) that is 130.
        EXPECT_EQ(download.wait(), 128 + signal);
        // The message names the first file left behind; gtest builds it only when the expectation
        // fails.
        EXPECT_TRUE(std::filesystem::is_empty(downloads))
            << std::filesystem::directory_iterator(downloads)->path();
    }
}

// A release whose asset address is very long gives a clean failure, not a crash.
TEST_F(FirmwareCommands, LongAssetAddressesGiveAResultOrACleanFailure) {
    // Both lengths are above the 8192-byte limit the CLI names in its error.
    for (const std::size_t length : {20000u, 100000u}) {
        SCOPED_TRACE(length);
        const std::string url =
            "https://127.0.0.1/x/firmware-qb3-v" + std::string(length, 'a') + ".zip";
        const std::string body =
            json{{"tag_name", "v1.8.3"}, {"assets", {{{"browser_download_url", url}}}}}.dump();
        // The body replaces the next API answer with a release whose only asset address has the
        // long URL.
        ASSERT_EQ(ctl({"release-behaviour", "body", "--on", "api", "--body", body}).status, 0);
        const auto latest = quillbox({"firmware", "latest"});
        // The oversized address is refused with status 1 and a message, not by the CLI crashing.
        EXPECT_EQ(latest.status, 1);
        EXPECT_THAT(latest.err, HasSubstr("is longer than 8192 bytes"));
    }
}

}  // namespace
