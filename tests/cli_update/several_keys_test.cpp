// quillbox update with more than one key connected, against the simulator daemon and the test
// maker's real images: the key named is the key updated, whatever the others do, and
// `update --all` takes every key to its newest firmware with a table at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/run_process.hpp"
#include "sim/maker/release.hpp"
#include "update/support/rig.hpp"

namespace {

using namespace quillbox;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class SeveralKeys : public ::testing::Test {
  protected:
    SeveralKeys() : directory(update_test::make_temporary_directory("quillbox-cli-several")) {
        maker = directory / "maker";
        update_test::copy_maker(maker);
        socket = (directory / "sim.sock").string();
    }

    ~SeveralKeys() override {
        daemon.reset();
        std::filesystem::remove_all(directory);
    }

    // Starts the daemon with these keys (scenario members) and the maker's releases.
    void start(const json& keys) {
        std::ofstream(directory / "keys.json") << json{{"keys", keys}}.dump();
        daemon = std::make_unique<cli_test::BackgroundProcess>(
            QUILLBOX_SIM,
            std::vector<std::string>{"--socket", socket, "--maker", maker.string(), "--scenario",
                                     (directory / "keys.json").string()},
            (directory / "daemon.log").string());
        for (int i = 0; i < 500 && daemon->running(); ++i) {
            if (std::filesystem::exists(socket))
                return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the simulator daemon did not start: "
               << cli_test::slurp((directory / "daemon.log").string());
    }

    void release(Model model, const std::string& tag) {
        sim::maker::FirmwareReleaseOptions options;
        options.model = model;
        options.tag = tag;
        options.image_size = 16 * 1024;
        sim::maker::release_firmware(maker, options);
    }

    std::filesystem::path container(const std::string& tag) {
        sim::maker::FirmwareReleaseOptions options;
        options.tag = tag;
        options.image_size = 16 * 1024;
        const Bytes bytes = sim::maker::build_firmware_container(maker, options);
        const auto path = directory / ("firmware-qb3-" + tag + ".zip");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    cli_test::Result quillbox(const std::vector<std::string>& args) {
        return cli_test::run_process(QUILLBOX_CLI, args,
                                     {{"QUILLBOX_SIMULATOR", socket},
                                      {"QUILLBOX_SETTINGS", (maker / "settings.json").string()}},
                                     "/dev/null");
    }

    cli_test::Result ctl(const std::vector<std::string>& words) {
        std::vector<std::string> args{"ctl", "--socket", socket};
        args.insert(args.end(), words.begin(), words.end());
        return cli_test::run_process(QUILLBOX_SIM, args);
    }

    json key_state(const std::string& id) {
        const auto listed = ctl({"list"});
        const json keys = json::parse(listed.out)["keys"];
        for (const auto& key : keys)
            if (key["id"] == id)
                return key;
        ADD_FAILURE() << "no key " << id << " in " << listed.out << listed.err;
        return json::object();
    }

    // Sends the key into its bootloader and waits until it shows there: an LPC55 ROM on the HID
    // bus, an nRF52 bootloader as a serial port.
    void into_bootloader(const std::string& id, const std::string& mode) {
        ASSERT_EQ(ctl({"bootloader", id}).status, 0);
        const auto there = [&] {
            const json state = key_state(id);
            return state["mode"] == mode &&
                   (mode == "nrf52-bootloader" ? state.contains("serial_port")
                                               : !state["device"].is_null());
        };
        for (int i = 0; i < 500 && !there(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(there()) << key_state(id).dump();
    }

    std::filesystem::path directory, maker;
    std::string socket;
    std::unique_ptr<cli_test::BackgroundProcess> daemon;
};

// "slow" is updated by its path; "other" (an nRF52 Quillbox 3) waits in its bootloader or runs
// its firmware beside it. Only "slow" is written to, and the update says which key it updated.
TEST_F(SeveralKeys, TheKeyNamedIsTheKeyUpdated) {
    struct Case {
        std::string name;
        int slow_restart_ms;
        bool other_in_bootloader;
    };
    const std::vector<Case> cases{
        {"slow to restart, the other in its bootloader", 3000, true},
        {"the default restart delay, the other in its bootloader", 200, true},
        {"the other running its firmware", 200, false},
    };
    const auto file = container("v1.8.5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        daemon.reset();
        start(json::array(
            {{{"id", "slow"}, {"variant", "LPC55"}, {"reboot_delay_ms", c.slow_restart_ms}},
             {{"id", "other"}, {"variant", "NRF52"}}}));
        if (c.other_in_bootloader)
            into_bootloader("other", "nrf52-bootloader");
        const json other_before = key_state("other");
        const std::string path = key_state("slow")["device"]["path"];

        const auto result = quillbox({"--path", path, "update", "--file", file.string(), "--yes"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Quillbox 3 successfully updated to v1.8.5\n");
        EXPECT_THAT(result.err, HasSubstr("Updating the Quillbox 3 " +
                                          key_state("slow")["uuid"].get<std::string>() + " at " +
                                          path + ", firmware v1.8.2\n"));
        const json slow = key_state("slow");
        EXPECT_EQ(slow["mode"], "firmware");
        EXPECT_EQ(slow["firmware"], "v1.8.5");
        const json other = key_state("other");
        EXPECT_EQ(other["mode"], other_before["mode"]);
        EXPECT_EQ(other["firmware"], "v1.8.2");
        EXPECT_EQ(other["nrf52_dfu"], other_before["nrf52_dfu"]);
        EXPECT_EQ(other["touch_requests"], other_before["touch_requests"]);
    }
}

// A transfer cut part-way beside another key of the model: the failure names the exact command
// that finishes this key (by its UUID, which its bootloader tells too), and that command finishes
// it and nothing else.
TEST_F(SeveralKeys, ACutTransferNamesTheCommandThatFinishesThatKey) {
    start(json::array(
        {{{"id", "cut"}, {"variant", "LPC55"}}, {{"id", "other"}, {"variant", "LPC55"}}}));
    ASSERT_EQ(ctl({"rom-fault", "cut", "drop-link"}).status, 0);
    const auto file = container("v1.8.5");
    const std::string uuid = key_state("cut")["uuid"];
    const std::string path = key_state("cut")["device"]["path"];

    const auto cut = quillbox({"--path", path, "update", "--file", file.string(), "--yes"});
    EXPECT_NE(cut.status, 0) << cut.err;
    EXPECT_THAT(cut.err, HasSubstr("finish the update with: quillbox --device " + uuid +
                                   " update --ignore-warning update-from-bootloader\n"));
    const auto stranded = [&] {
        const json state = key_state("cut");
        return state["mode"] == "lpc55-bootloader" && !state["device"].is_null();
    };
    for (int i = 0; i < 500 && !stranded(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stranded()) << key_state("cut").dump();

    const auto finished = quillbox({"--device", uuid, "update", "--file", file.string(), "--yes",
                                    "--ignore-warning", "update-from-bootloader"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(key_state("cut")["mode"], "firmware");
    EXPECT_EQ(key_state("cut")["firmware"], "v1.8.5");
    EXPECT_EQ(key_state("other")["firmware"], "v1.8.2");
    EXPECT_EQ(key_state("other")["touch_requests"], 0);
}

// A Quillbox 3 on each variant and a Passkey: one run takes all three to their newest
// firmware, with the table; the next run finds them up to date and writes nothing.
TEST_F(SeveralKeys, AllTakesEveryKeyToItsNewestFirmware) {
    release(Model::QB3, "v1.8.3");
    release(Model::QBPK, "v1.1.0");
    start(json::array({{{"id", "lpc"}, {"variant", "LPC55"}},
                       {{"id", "nrf"}, {"variant", "NRF52"}},
                       {{"id", "pk"}, {"model", "QBPK"}, {"firmware", "1.0.0"}}}));

    const auto first = quillbox({"update", "--all", "--yes"});
    EXPECT_EQ(first.status, 0) << first.err << first.out;
    for (const char* id : {"lpc", "nrf", "pk"}) {
        SCOPED_TRACE(id);
        const json state = key_state(id);
        EXPECT_EQ(state["mode"], "firmware");
        EXPECT_EQ(state["firmware"], std::string(id) == "pk" ? "v1.1.0" : "v1.8.3");
        EXPECT_THAT(first.out, HasSubstr(state["uuid"].get<std::string>()));
    }
    EXPECT_THAT(first.out, HasSubstr("KEY"));
    EXPECT_THAT(first.out, HasSubstr("MODEL"));
    EXPECT_THAT(first.out, HasSubstr("v1.0.0  v1.1.0  updated\n"));
    EXPECT_THAT(first.err, HasSubstr("[1/3] Quillbox 3 "));
    EXPECT_THAT(first.err, HasSubstr("[3/3] Quillbox Passkey "));

    const auto touches = key_state("lpc")["touch_requests"];
    const auto again = quillbox({"--json", "update", "--all", "--yes"});
    EXPECT_EQ(again.status, 0) << again.err;
    const json table = json::parse(again.out);
    EXPECT_TRUE(table["all_up_to_date"].get<bool>());
    ASSERT_EQ(table["keys"].size(), 3u);
    for (const auto& row : table["keys"])
        EXPECT_EQ(row["result"], "already up to date");
    EXPECT_EQ(key_state("lpc")["touch_requests"], touches);
}

// A key in its bootloader is named and left alone unless the bootloader warning is ignored; a
// container file goes only to the keys of its model.
TEST_F(SeveralKeys, AllLeavesABootloaderToTheFlagAndAFileToItsModel) {
    release(Model::QB3, "v1.8.3");
    start(json::array({{{"id", "stuck"}, {"variant", "LPC55"}},
                       {{"id", "pk"}, {"model", "QBPK"}, {"firmware", "1.0.0"}}}));
    into_bootloader("stuck", "lpc55-bootloader");

    const auto file = container("v1.8.3");
    const auto named = quillbox({"update", "--all", "--yes", "--file", file.string()});
    EXPECT_EQ(named.status, 1);
    EXPECT_THAT(named.out, HasSubstr("left in its bootloader: add --ignore-warning "
                                     "update-from-bootloader to finish it"));
    EXPECT_THAT(named.out, HasSubstr("not updated: the file is for the Quillbox 3"));
    EXPECT_EQ(key_state("stuck")["mode"], "lpc55-bootloader");
    EXPECT_EQ(key_state("pk")["touch_requests"], 0);

    const auto finished = quillbox({"update", "--all", "--yes", "--file", file.string(),
                                    "--ignore-warning", "update-from-bootloader"});
    EXPECT_EQ(finished.status, 0) << finished.err << finished.out;
    EXPECT_EQ(key_state("stuck")["mode"], "firmware");
    EXPECT_EQ(key_state("stuck")["firmware"], "v1.8.3");
    EXPECT_EQ(key_state("pk")["firmware"], "v1.0.0");
    EXPECT_THAT(finished.out, Not(HasSubstr("failed")));
}

}  // namespace
