/*
 * Test base that starts the simulator daemon on a private socket with a JSON scenario and runs the
 * companion against it. The constructor writes the scenario and launches the daemon with its
 * output in daemon.log. SetUp then polls until a listing through the socket succeeds, so every
 * test starts with its keys served. Each companion run gets QUILLBOX_SIMULATOR set to that socket
 * by environment(), and control sends ctl words to the running daemon to change its keys between
 * runs. folder is declared before socket and daemon, so it is built first and destroyed last.
 */
#pragma once
// The companion run as a user runs it, against virtual keys served by the simulator daemon.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/run_process.hpp"
#include "temp_folder.hpp"

namespace cli_test {

class DaemonFixture : public ::testing::Test {
  protected:
    // socket must be set before the daemon starts because it is passed on the daemon's command
    // line, and the scenario file must exist before the daemon can read it.
    explicit DaemonFixture(const std::string& scenario) {
        socket = (folder.path() / "sim.sock").string();
        folder.write("scenario.json", scenario);
        daemon = std::make_unique<BackgroundProcess>(
            QUILLBOX_SIM,
            std::vector<std::string>{"--socket", socket, "--scenario",
                                     (folder.path() / "scenario.json").string()},
            file("daemon.log"));
    }

    // Stops the daemon with SIGTERM and waits for it before the folder member is torn down.
    ~DaemonFixture() override { daemon.reset(); }

    void SetUp() override {
        // Ready once the companion can list through the socket.
        for (int i = 0; i < 500; ++i) {
            // The socket file alone is not enough: only a list that exits 0 proves the daemon
            // answers. At 500 rounds of 10 ms this waits about five seconds, plus the time of each
            // list run.
            if (std::filesystem::exists(socket) && quillbox({"list"}).status == 0)
                return;
            // A daemon that has already exited will never come up, so waiting ends at once and its
            // log is reported.
            if (!daemon->running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This is reached both when the daemon died and when the attempts ran out; the log tells
        // which.
        FAIL() << "the simulator daemon did not start: " << slurp(file("daemon.log"));
    }

    // A path in the test's folder.
    std::string file(const std::string& name) const { return (folder.path() / name).string(); }

    // Only this variable is added; everything else comes from the test process's own environment.
    std::map<std::string, std::string> environment() const {
        return {{"QUILLBOX_SIMULATOR", socket}};
    }

    Result quillbox(std::vector<std::string> args, const std::string& input_file = "") {
        return run_process(QUILLBOX_CLI, args, environment(), input_file);
    }

    nlohmann::json quillbox_json(std::vector<std::string> args) {
        // --json goes first, so it stands before any --path and the subcommand.
        args.insert(args.begin(), "--json");
        auto result = quillbox(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // Parsing with exceptions off turns invalid output into a discarded value instead of
        // throwing; the status check above has already recorded the failure.
        return nlohmann::json::parse(result.out, nullptr, false);
    }

    // The companion in the background, its standard input empty and both output streams in
    // `log`.
    std::unique_ptr<BackgroundProcess> quillbox_in_background(const std::vector<std::string>& args,
                                                              const std::string& log) {
        return std::make_unique<BackgroundProcess>(QUILLBOX_CLI, args, log, environment());
    }

    void control(std::vector<std::string> words) {
        std::vector<std::string> args{"ctl", "--socket", socket};
        args.insert(args.end(), words.begin(), words.end());
        // The simulator binary itself runs in its ctl mode against the same socket. ASSERT_EQ
        // returns only from this helper, not from the calling test.
        auto result = run_process(QUILLBOX_SIM, args);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // The listed keys (`quillbox --json list`).
    nlohmann::json keys() { return quillbox_json({"list"})["keys"]; }

    // Matches the display model name (e.g. "Quillbox 3", not the scenario's "QB3"). It returns the
    // first match's path, or an empty string when no such key is listed.
    std::string path_of(const std::string& model) {
        for (const auto& key : keys())
            if (key["model"] == model)
                return key["path"];
        return {};
    }

    test_support::TempFolder folder;
    std::string socket;
    std::unique_ptr<BackgroundProcess> daemon;
};

}  // namespace cli_test
