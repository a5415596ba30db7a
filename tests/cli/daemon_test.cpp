// The companion as a user runs it, against virtual keys served by the simulator daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon_fixture.hpp"

namespace {

using nlohmann::json;

// Two keys with touch given, so confirmations succeed until a test changes that through control.
// The ids qb3 and qbpk are what ctl commands name, while the listing reports display names and
// lower-case variants.
const char* const SCENARIO = R"({
  "keys": [
    {"id": "qb3", "model": "QB3", "variant": "LPC55", "uuid": "51423300000000000000000000000001",
     "firmware": "1.8.2", "init_status": 0, "touch": "given"},
    {"id": "qbpk", "model": "QBPK", "variant": "NRF52", "uuid": "5142504B000000000000000000000002",
     "firmware": "1.7.1", "init_status": 0, "touch": "given"}
  ]
})";

class CliAgainstDaemon : public cli_test::DaemonFixture {
  protected:
    // gtest builds the fixture anew for each test, so every test gets a fresh daemon with this
    // scenario.
    CliAgainstDaemon() : DaemonFixture(SCENARIO) {}
};

TEST_F(CliAgainstDaemon, ListsEveryKeyWithItsIdentity) {
    auto keys = this->keys();
    // The listing keeps the scenario's order, so index 0 is the QB3 key.
    ASSERT_EQ(keys.size(), 2u) << keys.dump();
    EXPECT_EQ(keys[0]["model"], "Quillbox 3");
    EXPECT_EQ(keys[0]["mode"], "firmware");
    EXPECT_EQ(keys[0]["uuid"], "51423300000000000000000000000001");
    EXPECT_EQ(keys[0]["version"], "v1.8.2");
    EXPECT_EQ(keys[0]["variant"], "lpc55");
    EXPECT_EQ(keys[0]["state"], "ok");
    EXPECT_EQ(keys[1]["model"], "Quillbox Passkey");
    EXPECT_EQ(keys[1]["variant"], "nrf52");
    EXPECT_EQ(keys[1]["uuid"], "5142504B000000000000000000000002");
    EXPECT_EQ(keys[1]["version"], "v1.7.1");

    // The plain listing shows the same identities as a table headed by PATH.
    auto text = quillbox({"list"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("PATH"), std::string::npos);
    for (const char* part :
         {"Quillbox 3", "Quillbox Passkey", "firmware", "51423300000000000000000000000001",
          "5142504B000000000000000000000002", "v1.8.2", "v1.7.1"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
}

TEST_F(CliAgainstDaemon, ReadsStatusOfTheChosenKey) {
    auto several = quillbox({"status"});
    // With two keys connected and no --path the command cannot choose one and exits 5.
    EXPECT_EQ(several.status, 5);
    EXPECT_NE(several.err.find("Several Quillbox keys are connected"), std::string::npos)
        << several.err;

    // The key is found by its display name, and its path is then handed back with --path.
    std::string path = path_of("Quillbox Passkey");
    auto status = quillbox_json({"--path", path, "status"});
    EXPECT_EQ(status["path"], path);
    EXPECT_EQ(status["init_status"], "ok");
    // One spelling of a variant everywhere: as the listing has it.
    EXPECT_EQ(status["variant"], "nrf52");
    EXPECT_EQ(status["version"], "v1.7.1");
    // ifs_blocks has no value in the scenario, so only its type is checked.
    EXPECT_TRUE(status["ifs_blocks"].is_number());

    auto text = quillbox({"--path", path, "status"});
    EXPECT_NE(text.out.find("Init status:"), std::string::npos) << text.out;

    auto missing = quillbox({"--path", "sim:nothing:1", "status"});
    // A sim path that names no key gives exit 4 and a single error line.
    EXPECT_EQ(missing.status, 4);
    EXPECT_EQ(missing.err, "quillbox: No Quillbox key at sim:nothing:1\n");
}

TEST_F(CliAgainstDaemon, ReadsAndChangesConfiguration) {
    std::string path = path_of("Quillbox 3");
    auto fields = quillbox_json({"--path", path, "config", "list"})["fields"];
    ASSERT_GE(fields.size(), 3u);
    // Values in the JSON type of their field.
    EXPECT_EQ(fields[0]["name"], "fido.disable_skip_up_timeout");
    EXPECT_EQ(fields[0]["value"], false);
    for (const auto& field : fields) {
        if (field["name"] == "admin.led_brightness") {
            EXPECT_TRUE(field["value"].is_number_integer()) << field.dump();
        }
    }
    EXPECT_EQ(
        quillbox_json({"--path", path, "config", "get", "fido.disable_skip_up_timeout"})["value"],
        false);

    // Plain text prints the bare value and a newline. The following set is seen by a later get, so
    // the daemon keeps the change between runs.
    EXPECT_EQ(quillbox({"--path", path, "config", "get", "fido.disable_skip_up_timeout"}).out,
              "false\n");
    EXPECT_EQ(
        quillbox({"--path", path, "config", "set", "fido.disable_skip_up_timeout", "true"}).status,
        0);
    EXPECT_EQ(quillbox({"--path", path, "config", "get", "fido.disable_skip_up_timeout"}).out,
              "true\n");

    auto invalid =
        quillbox({"--path", path, "config", "set", "fido.disable_skip_up_timeout", "maybe"});
    // Exit 2 marks a usage mistake, here a value that is not a boolean.
    EXPECT_EQ(invalid.status, 2);
    EXPECT_NE(invalid.err.find("expected true or false"), std::string::npos) << invalid.err;
    auto destructive =
        quillbox({"--path", path, "config", "set", "pgpcell.use_se050_backend", "true"});
    // Setting this field without --force is refused with exit 2 and a hint naming --force.
    EXPECT_EQ(destructive.status, 2);
    EXPECT_NE(destructive.err.find("--force"), std::string::npos) << destructive.err;
    auto unknown = quillbox({"--path", path, "config", "get", "no.such.field"});
    // An unknown field exits 1, and the message points to config list.
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "quillbox: The key has no configuration field no.such.field (quillbox config list "
              "shows its fields)\n");
}

TEST_F(CliAgainstDaemon, RunsKeyCommands) {
    std::string path = path_of("Quillbox 3");
    auto random = quillbox({"--path", path, "rng"});
    EXPECT_EQ(random.status, 0);
    // The output is 57 bytes as hex, 114 characters, plus the newline: 115.
    EXPECT_EQ(random.out.size(), 57u * 2 + 1);
    EXPECT_EQ(quillbox({"--path", path, "wink"}).status, 0);

    // Resetting only the secrets application succeeds while touch is given.
    EXPECT_EQ(quillbox({"--path", path, "factory-reset", "--app", "secrets", "--yes"}).status, 0);
    // The whole key restarts without answering: that is its success.
    auto reset = quillbox({"--path", path, "factory-reset", "--yes"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.out, "Reset the key at " + path + " to its factory state\n");
    // Polls at most 100 times 20 ms until the restarted key is listed again, so the next command
    // finds it.
    for (int i = 0; i < 100 && path_of("Quillbox 3").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // From here the simulator refuses touch on qb3, so the next reset must fail.
    control({"touch", "qb3", "refused"});
    auto refused = quillbox({"--path", path, "factory-reset", "--app", "secrets", "--yes"});
    // Exit 8, with both the touch prompt and the failure on the error stream.
    EXPECT_EQ(refused.status, 8);
    EXPECT_NE(refused.err.find("Touch the key to confirm the reset"), std::string::npos);
    EXPECT_NE(refused.err.find("quillbox: Failed to factory reset the application: Operation was "
                               "not confirmed with touch"),
              std::string::npos)
        << refused.err;
}

TEST_F(CliAgainstDaemon, AnUnpluggedKeyLeavesTheNextListing) {
    // qbpk is the scenario id of the Quillbox Passkey; ctl names keys by id.
    control({"unplug", "qbpk"});
    auto keys = this->keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]["model"], "Quillbox 3");
    // With one key left, commands find it without --path.
    EXPECT_EQ(quillbox_json({"status"})["uuid"], "51423300000000000000000000000001");

    control({"unplug", "qb3"});
    // No key is no failure of a listing; the words go to the error stream, data alone to the
    // output.
    auto none = quillbox({"list"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "No Quillbox key found\n");
    // The JSON form still prints an empty keys array rather than nothing.
    EXPECT_EQ(quillbox_json({"list"}), (nlohmann::json{{"keys", nlohmann::json::array()}}));
    // status with no key at all exits 4, as for an unknown path.
    EXPECT_EQ(quillbox({"status"}).status, 4);
}

TEST_F(CliAgainstDaemon, ShowsAKeyInItsBootloader) {
    std::string path = path_of("Quillbox 3");
    auto reboot = quillbox({"--path", path, "reboot", "--bootloader"});
    // Exit 0 is expected although the key leaves its firmware mode.
    EXPECT_EQ(reboot.status, 0) << reboot.err;
    json bootloader;
    // Lists again until an entry in bootloader mode shows up, at most 100 rounds of 20 ms.
    for (int i = 0; i < 100 && bootloader.is_null(); ++i) {
        for (const auto& key : keys())
            if (key["mode"] == "bootloader")
                bootloader = key;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(bootloader.is_null());
    EXPECT_EQ(bootloader["model"], "Quillbox 3");
    // In the bootloader the name carries the variant in upper case, while variant stays lower
    // case.
    EXPECT_EQ(bootloader["name"], "Quillbox 3 Bootloader (LPC55)");
    EXPECT_EQ(bootloader["variant"], "lpc55");
    // No firmware version is reported for a key in its bootloader.
    EXPECT_TRUE(bootloader["version"].is_null());
    auto status = quillbox({"--path", bootloader["path"], "status"});
    // status refuses a bootloader key with exit 1.
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.err.find("is in bootloader mode"), std::string::npos) << status.err;
}

}  // namespace
