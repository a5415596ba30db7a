// What scripts rely on, against three virtual keys: a listing that survives a busy key, Ctrl-C
// that frees the key it interrupts, failures as JSON with their exit statuses, keys chosen by
// UUID, destructive commands that change nothing unasked, output that must arrive.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <nlohmann/json.hpp>

#include "cli/daemon_fixture.hpp"

namespace {

using nlohmann::json;

const std::string FIRST = "51423300000000000000000000000001";
const std::string SECOND = "51423300000000000000000000000002";
const std::string PASSKEY = "5142504B000000000000000000000003";

// Touch requests wait ten minutes: a key that was not told to stop waiting stays busy for the
// rest of the test.
const char* const SCENARIO = R"({
  "keys": [
    {"id": "first", "model": "QB3", "variant": "LPC55", "uuid": "51423300000000000000000000000001",
     "user_presence_timeout_ms": 600000,
     "secrets": {"pin": "2468", "credentials": [
        {"name": "mail", "kind": "TOTP", "secret": "3132333435363738393031323334353637383930",
         "touch": true},
        {"name": "web", "kind": "PWS", "login": "me"}]}},
    {"id": "second", "model": "QB3", "variant": "NRF52", "uuid": "51423300000000000000000000000002",
     "user_presence_timeout_ms": 600000},
    {"id": "passkey", "model": "QBPK", "variant": "NRF52",
     "uuid": "5142504B000000000000000000000003", "user_presence_timeout_ms": 600000,
     "fido2": {"pin": "passkey1", "credentials": [{"rp_id": "example.com", "user_name": "ada"}]}}
  ]
})";

class CliConventions : public cli_test::DaemonFixture {
  protected:
    CliConventions() : DaemonFixture(SCENARIO) {}

    // The listed key with this UUID, or null.
    json listed(const std::string& uuid) {
        for (const auto& key : keys())
            if (key["uuid"] == uuid)
                return key;
        return nullptr;
    }

    // Runs `args` in the background until it asks for a touch; the process, or null when it did
    // not get there (the failure is recorded).
    std::unique_ptr<cli_test::BackgroundProcess> waiting_for_touch(
        const std::vector<std::string>& args, const std::string& log) {
        auto process = quillbox_in_background(args, log);
        if (!cli_test::BackgroundProcess::log_shows(log, "Touch the key")) {
            ADD_FAILURE() << "no touch request: " << cli_test::slurp(log);
            return nullptr;
        }
        return process;
    }

    std::string input(const std::string& name, const std::string& text) {
        return folder.write(name, text);
    }
};

// A key that cannot be read is listed with its state; the others as ever, and the listing
// succeeds.
TEST_F(CliConventions, ListingSurvivesKeysInEveryState) {
    struct Case {
        std::string state;
        std::function<std::unique_ptr<cli_test::BackgroundProcess>()> arrange;
        std::string uuid;              // the key in that state
        std::optional<json> expected;  // what the listing says of it (absent: not listed)
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"busy",
         [&] {
             control({"touch", "first", "never"});
             return waiting_for_touch({"--device", FIRST, "secrets", "reset", "--yes"},
                                      file("busy.log"));
         },
         FIRST,
         json{{"state", "busy"}, {"uuid", nullptr}, {"version", nullptr}, {"mode", "firmware"}},
         [&] {
             control({"touch", "first", "given"});
         }},
        {"unplugged",
         [&] {
             control({"unplug", "second"});
             return nullptr;
         },
         SECOND, std::nullopt,
         [&] {
             control({"plug", "second"});
         }},
        {"bootloader",
         [&] {
             EXPECT_EQ(quillbox({"--device", FIRST, "reboot", "--bootloader"}).status, 0);
             for (int i = 0;
                  i < 200 && (listed(FIRST).is_null() || listed(FIRST)["mode"] != "bootloader");
                  ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             return nullptr;
         },
         FIRST, json{{"state", "ok"}, {"mode", "bootloader"}, {"variant", "lpc55"}},
         [&] {
             control({"restart", "first"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto background = c.arrange();
        const auto text = quillbox({"list"});
        EXPECT_EQ(text.status, 0) << text.err;
        const auto result = quillbox({"--json", "list"});
        ASSERT_EQ(result.status, 0) << result.err;
        const json listing = json::parse(result.out);
        std::size_t others = 0;
        bool found = false;
        for (const auto& key : listing["keys"]) {
            if (key["uuid"] == c.uuid || (key["state"] != "ok" && c.expected)) {
                found = true;
                ASSERT_TRUE(c.expected) << key.dump();
                for (const auto& [name, value] : c.expected->items())
                    EXPECT_EQ(key[name], value) << name << " in " << key.dump();
                if ((*c.expected)["state"] != "ok")
                    EXPECT_NE(text.out.find((*c.expected)["state"].get<std::string>()),
                              std::string::npos)
                        << text.out;
            } else {
                EXPECT_EQ(key["state"], "ok") << key.dump();
                EXPECT_FALSE(key["uuid"].is_null()) << key.dump();
                ++others;
            }
        }
        EXPECT_EQ(found, c.expected.has_value()) << listing.dump();
        EXPECT_EQ(others, 2u) << listing.dump();
        if (background) {
            background->send(SIGINT);
            EXPECT_EQ(background->wait(), 130);
        }
        c.undo();
    }
}

// Ctrl-C (or a termination) while the key waits for a touch: the key is told to stop waiting, so
// the next command gets it at once instead of finding it busy until its own time-out.
TEST_F(CliConventions, AnInterruptedTouchWaitLeavesTheKeyFree) {
    struct Case {
        std::string key_id;
        std::string uuid;
        std::vector<std::string> args;
        int signal;
        int status;
    };
    const Case cases[] = {
        {"first", FIRST, {"secrets", "reset", "--yes"}, SIGINT, 130},
        {"first", FIRST, {"secrets", "code", "mail"}, SIGINT, 130},
        {"first", FIRST, {"factory-reset", "--app", "secrets", "--yes"}, SIGTERM, 143},
        {"first", FIRST, {"factory-reset", "--yes"}, SIGINT, 130},
        {"first", FIRST, {"reboot", "--bootloader"}, SIGINT, 130},
        {"first",
         FIRST,
         {"config", "set", "pgpcell.use_se050_backend", "true", "--force"},
         SIGINT,
         130},
        {"passkey", PASSKEY, {"fido2", "reset"}, SIGINT, 130},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        control({"touch", c.key_id, "never"});
        // A FIDO2 reset is taken only soon after the key was plugged in.
        control({"power-up", c.key_id, "0"});
        std::vector<std::string> args{"--device", c.uuid};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string log = file("wait" + std::to_string(++round) + ".log");
        auto process = waiting_for_touch(args, log);
        ASSERT_TRUE(process);
        process->send(c.signal);
        EXPECT_EQ(process->wait(), c.status) << cli_test::slurp(log);
        EXPECT_NE(cli_test::slurp(log).find("Interrupted"), std::string::npos)
            << cli_test::slurp(log);

        const auto next = quillbox({"--json", "--device", c.uuid, "status"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        control({"touch", c.key_id, "given"});
    }
    // Nothing was reset on the way.
    EXPECT_EQ(quillbox({"--device", FIRST, "secrets", "code", "mail", "--time", "59"},
                       input("pin", "2468\n"))
                  .out,
              "287082\n");
}

// With --json every failure is one JSON document on the output, with a stable code and the
// exit status documented for it.
TEST_F(CliConventions, JsonFailuresAreOneDocumentWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string code;
        int status;
        json details = json::object();
    };
    const Case cases[] = {
        {{"status"}, "", "several-keys", 5},
        {{"--device", "5142", "status"}, "", "several-keys", 5},  // fits every key
        {{"--path", "sim:nothing:9", "status"}, "", "unknown-path", 4, {{"path", "sim:nothing:9"}}},
        {{"--device", "FFFF", "status"}, "", "unknown-device", 4, {{"device", "FFFF"}}},
        {{"--device", FIRST, "secrets", "verify-pin"},
         "0000\n",
         "wrong-pin",
         7,
         {{"pin_retries", 7}}},
        {{"--device", "not-a-uuid", "status"}, "", "usage", 2},
        {{"--device", FIRST, "secrets", "reset"}, "", "aborted", 3},
        {{"frobnicate"}, "", "usage", 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = quillbox(args, c.input.empty() ? "" : input("input", c.input));
        SCOPED_TRACE(result.out + result.err);
        EXPECT_EQ(result.status, c.status);
        const json document = json::parse(result.out, nullptr, false);
        ASSERT_TRUE(document.is_object());
        ASSERT_EQ(document.size(), 1u);
        EXPECT_EQ(document["error"]["code"], c.code);
        EXPECT_TRUE(document["error"]["message"].is_string());
        for (const auto& [name, value] : c.details.items())
            EXPECT_EQ(document["error"][name], value) << name;
        // The message stays on the error stream for whoever watches.
        EXPECT_NE(result.err.find(document["error"]["message"].get<std::string>()),
                  std::string::npos);
    }
}

TEST_F(CliConventions, KeysAreChosenByTheirUuidOrAUniqueBeginning) {
    struct Case {
        std::string device;
        std::string uuid;
    };
    const Case cases[] = {
        {FIRST, FIRST},
        {"514233000000000000000000000000002", ""},  // one digit too many
        {"5142504b", PASSKEY},                      // any letter case
        {"51423300-0000-0000-0000-000000000002", SECOND},
    };
    for (const auto& c : cases) {
        const auto result = quillbox({"--json", "--device", c.device, "status"});
        if (c.uuid.empty()) {
            EXPECT_NE(result.status, 0) << c.device;
            continue;
        }
        ASSERT_EQ(result.status, 0) << c.device << ": " << result.err;
        EXPECT_EQ(json::parse(result.out)["uuid"], c.uuid);
    }
    // A UUID outlives the path: the same key is found after its restart gave it a new path.
    const std::string before = listed(SECOND)["path"];
    control({"reenumerate", "second"});
    EXPECT_NE(listed(SECOND)["path"], before);
    EXPECT_EQ(quillbox({"--device", SECOND, "wink"}).status, 0);
    EXPECT_EQ(quillbox({"--path", before, "wink"}).status, 4);

    const auto both = quillbox({"--device", FIRST, "--path", before, "status"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("either with --path or with --device"), std::string::npos);
}

// Without a terminal to ask on and without --yes, a destructive command changes nothing; with
// --yes it goes ahead.
TEST_F(CliConventions, DestructiveCommandsChangeNothingUnasked) {
    struct Case {
        std::vector<std::string> args;
        std::string input;  // the PINs the command reads before it would ask
    };
    const Case cases[] = {
        {{"secrets", "delete", "web"}, ""},
        {{"secrets", "reset"}, ""},
        {{"factory-reset", "--app", "secrets"}, ""},
        {{"factory-reset"}, ""},
    };
    const auto credentials = [&] {
        return quillbox_json({"--device", FIRST, "secrets", "list"})["credentials"].size();
    };
    const std::size_t before = credentials();
    for (const auto& c : cases) {
        std::vector<std::string> args{"--device", FIRST};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = quillbox(args, c.input.empty() ? "" : input("input", c.input));
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_NE(result.err.find("Nothing was changed"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Touch the key"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(credentials(), before);

    // The passkey's deletion reads the FIDO2 PIN first, and still asks before it deletes.
    const std::string pin = input("fido2-pin", "passkey1\n");
    const auto passkeys = [&] {
        const auto listing =
            quillbox({"--json", "--device", PASSKEY, "fido2", "credentials", "list"}, pin);
        return json::parse(listing.out)["relying_parties"][0]["credentials"];
    };
    const std::string id = passkeys()[0]["credential_id"];
    const auto kept = quillbox({"--device", PASSKEY, "fido2", "credentials", "delete", id}, pin);
    EXPECT_EQ(kept.status, 3) << kept.err;
    EXPECT_EQ(passkeys().size(), 1u);

    // A mistake in the arguments is found before the key is asked for a touch.
    const auto unknown = quillbox({"--device", FIRST, "factory-reset", "--app", "nosuch", "--yes"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.find("Touch the key"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("Unknown application nosuch"), std::string::npos) << unknown.err;

    const auto deleted = quillbox({"--device", FIRST, "secrets", "delete", "web", "--yes"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(credentials(), before - 1);
}

// A result that cannot be written is a failure, not a success.
TEST_F(CliConventions, OutputThatCannotBeWrittenFails) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"--device", FIRST, "rng"}, {"--json", "list"}}) {
        const auto result =
            cli_test::run_process(QUILLBOX_CLI, args, environment(), "", "/dev/full");
        EXPECT_EQ(result.status, 1) << args.front();
        EXPECT_NE(result.err.find("Cannot write to standard output"), std::string::npos)
            << result.err;
    }
}

// -v logs what happens, but a key that was merely looked for and not found is no warning.
TEST_F(CliConventions, VerboseRunsLogNoProbeTracebacks) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v", "--device", SECOND, "status"},
          {"-vvv", "--path", listed(PASSKEY)["path"], "status"},
          {"-v", "--device", FIRST, "secrets", "list"}}) {
        const auto result = quillbox(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
    }
}

TEST_F(CliConventions, QuietRunsShowDataAndErrorsOnly) {
    const auto quiet =
        quillbox({"-q", "--device", FIRST, "secrets", "code", "mail", "--time", "59"},
                 input("pin", "2468\n"));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "287082\n");
    EXPECT_EQ(quiet.err.find("Touch the key"), std::string::npos) << quiet.err;
    const auto failed = quillbox({"-q", "status"});
    EXPECT_EQ(failed.status, 5);
    EXPECT_NE(failed.err.find("Several Quillbox keys"), std::string::npos);
}

}  // namespace
