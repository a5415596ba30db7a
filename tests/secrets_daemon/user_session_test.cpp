// A user's sessions with the companion and the simulator daemon: one process per command, the
// key kept by the daemon between them, the cable pulled and plugged with the daemon's control.
#include <map>

#include "daemon_fixture.hpp"

using namespace secrets_daemon;

namespace {

// The key's state outlives each companion process: the PIN verified by the add still holds for the
// next command, while the daemon's restart drops that verification but keeps the stored
// credential.
TEST_F(DaemonTest, PinProtectedCredentialAcrossCommandsAndPowerCycles) {
    start({{{"id", "qb3"}}});
    EXPECT_EQ(ok({"secrets", "set-pin"}, "7531\n"), "The Passwords PIN is set\n");
    // Standard input gives the Base32 secret on the first line and the Passwords PIN on the
    // second, which a PIN-protected add asks for.
    EXPECT_EQ(ok({"secrets", "add", "bank", "--totp", "--pin-protected", "--touch"},
                 "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ\n7531\n"),
              "Added the TOTP credential \"bank\"\n");
    // Verified in the previous command: the key still knows.
    EXPECT_EQ(ok({"secrets", "code", "bank", "--time", "59"}), "287082\n");

    // The restart goes through the daemon's control, not the companion, so the companion must wait
    // for the key to come back.
    ASSERT_EQ(ctl({"restart", "qb3"}).status, 0);
    // The key comes back after its reboot delay.
    Result listed;
    // Polls up to 50 times, 50 ms apart (about 2.5 s), and stops at the first successful list;
    // `listed` keeps the last attempt for the checks below.
    for (int attempt = 0; attempt < 50; ++attempt) {
        listed = quillbox({"secrets", "list"});
        if (listed.status == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(listed.status, 0) << listed.err;
    // Without --pin the PIN-protected "bank" is hidden, so stdout stays empty and both the hint
    // and "No credentials" go to stderr.
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err,
              "PIN-protected credentials are only shown after the PIN: list them too with --pin\n"
              "No credentials on this key\n");

    const Result wrong = quillbox({"secrets", "code", "bank", "--time", "59"}, "1111\n");
    // Exit status 7 is how the companion reports a wrong PIN, with the key's remaining attempts in
    // the message.
    EXPECT_EQ(wrong.status, 7);
    EXPECT_EQ(wrong.err, "quillbox: Wrong Passwords PIN (7 attempts left)\n");
    // The credential was added with --touch, so the prompt appears on stderr before the code is
    // printed.
    const Result code = quillbox({"secrets", "code", "bank", "--time", "59"}, "7531\n");
    EXPECT_EQ(code.out, "287082\n");
    EXPECT_EQ(code.err, "Touch the key to confirm\n");

    // The touch policy set through the control holds for the following commands until it is set
    // again.
    ASSERT_EQ(ctl({"touch", "qb3", "refused"}).status, 0);
    const Result refused = quillbox({"secrets", "delete", "bank", "--yes"});
    // Exit status 8 for an untouched key; the message carries the status word 6985 and its name.
    EXPECT_EQ(refused.status, 8);
    EXPECT_EQ(refused.err,
              "Touch the key to confirm\n"
              "quillbox: The key was not touched (code 6985/ConditionsOfUseNotSatisfied)\n");
    ASSERT_EQ(ctl({"touch", "qb3", "given"}).status, 0);
    EXPECT_EQ(ok({"secrets", "delete", "bank", "--yes"}), "Deleted the credential \"bank\"\n");
    // With --pin, protected entries would be listed too, so the empty output shows the delete
    // really removed "bank".
    const Result emptied = quillbox({"secrets", "list", "--pin"}, "7531\n");
    EXPECT_EQ(emptied.status, 0);
    EXPECT_EQ(emptied.out, "");
    EXPECT_EQ(emptied.err, "No credentials on this key\n");
}

TEST_F(DaemonTest, SeveralKeysAreToldApartByPath) {
    start({{{"id", "first"}}, {{"id", "second"}}, {{"id", "passkey"}, {"model", "QBPK"}}});
    const Result ambiguous = quillbox({"secrets", "list"});
    // Exit status 5 when several keys are connected and nothing picks one.
    EXPECT_EQ(ambiguous.status, 5);
    EXPECT_NE(ambiguous.err.find("Several Quillbox keys are connected"), std::string::npos)
        << ambiguous.err;

    const auto keys = nlohmann::json::parse(ok({"--json", "list"}))["keys"];
    std::map<std::string, std::string> paths;
    // Each path is stored under its text up to the last ':'; the lookups below expect those
    // prefixes to be "sim:" followed by each key's id.
    for (const auto& key : keys)
        paths[key["path"].get<std::string>().substr(0, key["path"].get<std::string>().rfind(':'))] =
            key["path"];
    // Three entries means no two keys shared a prefix and overwrote each other.
    ASSERT_EQ(paths.size(), 3u) << keys.dump();
    ok({"--path", paths["sim:first"], "secrets", "add", "one", "--hotp"}, "GEZDGNBV\n");
    ok({"--path", paths["sim:second"], "secrets", "add", "two", "--hotp"}, "GEZDGNBV\n");
    EXPECT_EQ(ok({"--path", paths["sim:first"], "secrets", "list"}),
              "NAME  KIND  PROPERTIES\none   HOTP  -\n");
    // --path is accepted after the subcommand as well as before it.
    EXPECT_EQ(ok({"secrets", "list", "--path", paths["sim:second"]}),
              "NAME  KIND  PROPERTIES\ntwo   HOTP  -\n");
    const Result passkey = quillbox({"--path", paths["sim:passkey"], "secrets", "list"});
    // A key of the passkey model is reached but refused with a message naming its path.
    EXPECT_EQ(passkey.err, "quillbox: The key at " + paths["sim:passkey"] +
                               " is a Quillbox Passkey, which has no secrets app\n");
}

}  // namespace
