// The quillbox-sim program as users and scripts run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "daemon_fixture.hpp"
#include "process.hpp"
#include "quillbox/errors.hpp"

using namespace sim_test;
using namespace quillbox;
using namespace std::chrono_literals;

namespace {

// Two folders above QUILLBOX_FIXTURES, with a trailing slash so scenario file names can be
// appended directly: a fixtures path /src/tests/data/fixtures gives /src/tests/scenarios/.
const std::string scenarios =
    (std::filesystem::path(QUILLBOX_FIXTURES).parent_path().parent_path() / "scenarios").string() +
    "/";

// Polls by opening a client connection up to 500 times, 10 ms apart, which gives the daemon
// roughly five seconds to create its socket; only IoError counts as not yet up, and any other
// exception propagates.
bool wait_for_socket(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        try {
            platform::SimulatorClient client(path);
            return true;
        } catch (const IoError&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    return false;
}

// Runs "quillbox-sim ctl --socket PATH words..." and returns its exit status and output.
std::pair<int, std::string> ctl(const std::string& socket, std::vector<std::string> words) {
    std::vector<std::string> arguments{binary("quillbox-sim"), "ctl", "--socket", socket};
    arguments.insert(arguments.end(), words.begin(), words.end());
    // The child's output goes to a file beside the socket; it is read before the file is removed,
    // so the next call can reuse the name.
    Process process(arguments, socket + ".ctl.out");
    int status = process.wait();
    auto output = process.output();
    std::filesystem::remove(socket + ".ctl.out");
    return {status, output};
}

TEST(DaemonBinary, ServesTheDefaultKeyAndStopsCleanlyOnSigterm) {
    auto socket = fresh_socket_path();
    Process daemon({binary("quillbox-sim"), "--socket", socket}, socket + ".out");
    ASSERT_TRUE(wait_for_socket(socket)) << daemon.output();

    auto platform = platform::make_simulator_platform(socket);
    // Exactly one device with these two ids comes from the default key, and its serial number is
    // 32 characters long.
    auto devices = platform.hid->enumerate(0x20A0, 0x42B2);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial_number.size(), 32u);

    auto [status, listing] = ctl(socket, {"list"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(listing.find("\"v1.8.2\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"LPC55\""), std::string::npos) << listing;

    EXPECT_EQ(ctl(socket, {"unplug", "qb3"}).first, 0);
    // The checks with product 0 must still see the default key while it is plugged, so here 0
    // matches that key; after unplug nothing is enumerated.
    EXPECT_TRUE(platform.hid->enumerate(0x20A0, 0).empty());
    EXPECT_EQ(ctl(socket, {"plug", "qb3"}).first, 0);
    EXPECT_EQ(ctl(socket, {"touch", "qb3", "delay", "250"}).first, 0);
    EXPECT_EQ(ctl(socket, {"power-up", "qb3", "12.5"}).first, 0);
    // Only the exit status is checked for these commands; the next listing shows the touch delay
    // and the one fault still pending.
    EXPECT_EQ(ctl(socket, {"inject-error", "qb3", "0x27"}).first, 0);
    auto [listed, state] = ctl(socket, {"list"});
    // These are substring checks, so they hold whatever the member order, but the space after each
    // colon must match the listing's formatting.
    EXPECT_NE(state.find("\"touch_delay_ms\": 250"), std::string::npos) << state;
    EXPECT_NE(state.find("\"pending_faults\": 1"), std::string::npos) << state;

    // Failures exit with status 1 and print a reason: an unknown key name, a touch argument that
    // is not understood, or an unknown command.
    auto [failed, message] = ctl(socket, {"unplug", "nokey"});
    EXPECT_EQ(failed, 1);
    EXPECT_NE(message.find("No key named nokey"), std::string::npos) << message;
    EXPECT_EQ(ctl(socket, {"touch", "qb3", "sometimes"}).first, 1);
    EXPECT_EQ(ctl(socket, {"frobnicate"}).first, 1);

    // A second daemon on the same socket is refused and leaves the first one alone.
    Process second({binary("quillbox-sim"), "--socket", socket}, socket + ".second");
    // The second daemon exits with 1 at once, and the first still enumerates its key over the same
    // socket.
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.output().find("Another key simulator"), std::string::npos);
    EXPECT_EQ(platform.hid->enumerate(0x20A0, 0).size(), 1u);

    daemon.signal(SIGTERM);
    // SIGTERM ends the daemon with status 0, and its socket file is gone afterwards.
    EXPECT_EQ(daemon.wait(), 0) << daemon.output();
    EXPECT_FALSE(std::filesystem::exists(socket));
    std::filesystem::remove(socket + ".out");
    std::filesystem::remove(socket + ".second");
}

// --scenario loads the keys of qb3-qbpk.json, one for each product id checked below, and SIGINT
// stops the daemon as cleanly as SIGTERM does.
TEST(DaemonBinary, LoadsScenariosAndStopsOnSigint) {
    auto socket = fresh_socket_path();
    Process daemon(
        {binary("quillbox-sim"), "--socket", socket, "--scenario", scenarios + "qb3-qbpk.json"},
        socket + ".out");
    ASSERT_TRUE(wait_for_socket(socket)) << daemon.output();
    auto platform = platform::make_simulator_platform(socket);
    EXPECT_EQ(platform.hid->enumerate(0x20A0, 0x42B2).size(), 1u);
    EXPECT_EQ(platform.hid->enumerate(0x20A0, 0x42F3).size(), 1u);
    daemon.signal(SIGINT);
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
    std::filesystem::remove(socket + ".out");
}

TEST(DaemonBinary, RefusesBadArgumentsAndScenarios) {
    auto socket = fresh_socket_path();
    auto bad = socket + ".json";
    // A scenario whose key has a member the loader does not know.
    std::ofstream(bad) << R"({"keys": [{"model": "QB3", "colour": "red"}]})";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {{}, "--socket PATH is required"},
             {{"--socket", socket, "--scenario", bad}, "Unknown key member colour"},
             {{"--socket", socket, "--scenario", socket + ".missing"},
              "Cannot read the scenario file"},
             {{"--socket", socket, "--bogus"}, "Unknown argument --bogus"},
         }) {
        std::vector<std::string> arguments{binary("quillbox-sim")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Process process(arguments, socket + ".out");
        EXPECT_EQ(process.wait(), 1);
        EXPECT_NE(process.output().find(c.message), std::string::npos) << process.output();
    }
    // No failing run leaves a socket behind, not even the scenario cases that named one.
    EXPECT_FALSE(std::filesystem::exists(socket));
    std::filesystem::remove(bad);
    std::filesystem::remove(socket + ".out");
}

}  // namespace
