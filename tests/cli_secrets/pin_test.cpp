// quillbox secrets set-pin, change-pin, verify-pin, status and reset, and the PIN asked for by the
// commands that reach PIN-protected credentials.
#include "cli_fixture.hpp"

using namespace cli_secrets;

namespace {

// Follows the PIN from absent to set, through wrong tries, a change, a correct check and a new PIN
// the key refuses, tracking the retry count the key reports at each step.
TEST_F(CliSecretsTest, PinIsSetCheckedAndChanged) {
    // The simulated key starts with 5 attempts, the count that status reports once set-pin has
    // run.
    plug({{"pin_attempts", 5}});
    EXPECT_NE(ok({"secrets", "status"}).out.find("Passwords PIN: not set\n"), std::string::npos);
    // Without a PIN, both verify-pin and change-pin are refused with a pointer to set-pin.
    EXPECT_EQ(run({"secrets", "verify-pin"}, "1234\n").err,
              "quillbox: This key has no Passwords PIN; set one with: quillbox secrets set-pin\n");
    EXPECT_EQ(run({"secrets", "change-pin"}, "1234\n5678\n").err,
              "quillbox: This key has no Passwords PIN; set one with: quillbox secrets set-pin\n");

    EXPECT_EQ(ok({"secrets", "set-pin"}, "first-pin\n").out, "The Passwords PIN is set\n");
    const auto status = ok({"--json", "secrets", "status"}).json();
    // The status JSON also carries the secrets app version that the simulated key reports.
    EXPECT_EQ(status["version"], "4.11.0");
    EXPECT_EQ(status["pin_set"], true);
    EXPECT_EQ(status["pin_retries"], 5);
    EXPECT_EQ(status["passphrase_set"], false);
    // A second set-pin is refused and points to change-pin instead.
    EXPECT_EQ(run({"secrets", "set-pin"}, "other\n").err,
              "quillbox: This key already has a Passwords PIN; change it with: quillbox secrets "
              "change-pin\n");

    const auto wrong = run({"secrets", "verify-pin"}, "nope\n");
    // Status 7 marks a wrong PIN, apart from the 1 of other failures.
    EXPECT_EQ(wrong.status, 7);  // a wrong PIN
    EXPECT_EQ(wrong.err, "quillbox: Wrong Passwords PIN (4 attempts left)\n");
    // change-pin reads the current PIN first and the new one after it; a wrong current PIN uses up
    // an attempt, 4 left becoming 3.
    EXPECT_EQ(run({"secrets", "change-pin"}, "nope\nsecond-pin\n").err,
              "quillbox: Wrong Passwords PIN (3 attempts left)\n");
    EXPECT_NE(ok({"secrets", "status"}).out.find("Passwords PIN: set, 3 attempts left\n"),
              std::string::npos);

    // A correct PIN restores the full count, so a wrong try right after the change again leaves 4,
    // that is 5 minus one.
    EXPECT_EQ(ok({"secrets", "change-pin"}, "first-pin\nsecond-pin\n").out,
              "The Passwords PIN is changed\n");
    EXPECT_EQ(run({"secrets", "verify-pin"}, "first-pin\n").err,
              "quillbox: Wrong Passwords PIN (4 attempts left)\n");
    EXPECT_EQ(ok({"secrets", "verify-pin"}, "second-pin\n").out,
              "The Passwords PIN is correct; the key now gives access to its PIN-protected "
              "credentials\n");
    // The correct verify has reset the count to its full 5.
    EXPECT_EQ(ok({"--json", "secrets", "status"}).json()["pin_retries"], 5);

    // The key's own rule on PIN length comes back as its refusal.
    const auto short_pin = run({"secrets", "change-pin"}, "second-pin\n12\n");
    EXPECT_EQ(
        short_pin.err,
        "quillbox: The key refused the new Passwords PIN (code 6a80/IncorrectDataParameter)\n");
    // Empty standard input gives its own message, as does a change-pin that gets only the current
    // PIN.
    EXPECT_EQ(run({"secrets", "verify-pin"}, "").err, "quillbox: No Passwords PIN given\n");
    EXPECT_EQ(run({"secrets", "change-pin"}, "second-pin\n").err,
              "quillbox: No new Passwords PIN given\n");

    // None of the PINs typed may appear in any output.
    for (const char* secret : {"first-pin", "second-pin", "nope"})
        EXPECT_FALSE(printed(secret)) << secret;
}

TEST_F(CliSecretsTest, APinBlocksAfterItsLastAttemptUntilTheAppIsReset) {
    // plug returns the simulated key, so the test can change its touch policy later on.
    auto& key = plug({{"pin", "1234"}, {"pin_attempts", 2}});
    ok({"secrets", "add", "mail", "--totp"}, SECRET_LINE);
    // With 2 attempts, the first wrong PIN leaves 1 and the second blocks the PIN.
    EXPECT_EQ(run({"secrets", "verify-pin"}, "0000\n").err,
              "quillbox: Wrong Passwords PIN (1 attempt left)\n");
    EXPECT_EQ(run({"secrets", "verify-pin"}, "0000\n").err,
              "quillbox: Wrong Passwords PIN; no attempts are left and the PIN is now blocked\n");
    const std::string blocked =
        "quillbox: The Passwords PIN is blocked after too many wrong entries; only a reset of "
        "the secrets app (quillbox secrets reset), which removes every credential, makes the key "
        "usable again\n";
    // Once the PIN is blocked, even the right PIN is refused with the same message by verify-pin,
    // change-pin and list --pin.
    EXPECT_EQ(run({"secrets", "verify-pin"}, "1234\n").err, blocked);
    EXPECT_EQ(run({"secrets", "change-pin"}, "1234\n5678\n").err, blocked);
    EXPECT_EQ(run({"secrets", "list", "--pin"}, "1234\n").err, blocked);
    EXPECT_NE(ok({"secrets", "status"}).out.find("Passwords PIN: blocked\n"), std::string::npos);
    // What the PIN does not guard still works.
    EXPECT_EQ(ok({"secrets", "code", "mail", "--time", "59"}).out, "287082\n");

    // With the touch refused, reset fails with status 8 and removes nothing; the prompt to touch
    // is printed to standard error first.
    key.set_touch(sim::TouchPolicy::refused());
    const auto refused = run({"secrets", "reset", "--yes"});
    EXPECT_EQ(refused.status, 8);  // the touch was refused
    EXPECT_EQ(refused.err,
              "Touch the key to confirm the reset of its secrets app\n"
              "quillbox: The key was not touched, nothing was reset (code "
              "6985/ConditionsOfUseNotSatisfied)\n");
    // With the touch given, reset removes the credentials and the PIN, so a new PIN can be set and
    // verified afterwards.
    key.set_touch(sim::TouchPolicy::given());
    EXPECT_TRUE(ok({"secrets", "reset", "--yes"})
                    .out.ends_with("its credentials and its Passwords PIN are gone\n"));
    EXPECT_EQ(ok({"secrets", "list"}).err, "No credentials on this key\n");
    ok({"secrets", "set-pin"}, "4321\n");
    ok({"secrets", "verify-pin"}, "4321\n");
}

TEST_F(CliSecretsTest, ProtectedCredentialsAskForThePinWhenTheKeyNeedsIt) {
    auto& key = plug();
    // A PIN-protected credential can only be added once the key has a PIN.
    EXPECT_EQ(run({"secrets", "add", "bank", "--totp", "--pin-protected"}, SECRET_LINE).err,
              "quillbox: This key has no Passwords PIN; set one with: quillbox secrets set-pin\n");
    ok({"secrets", "set-pin"}, "2468\n");
    ok({"secrets", "add", "mail", "--totp"}, SECRET_LINE);
    // The PIN follows the secret on standard input, one line each.
    const auto added = ok({"secrets", "add", "bank", "--totp", "--pin-protected", "--digits", "8"},
                          SECRET_LINE + "2468\n");
    EXPECT_EQ(added.out, "Added the TOTP credential \"bank\"\n");
    EXPECT_EQ(added.err, "");  // no prompt when standard input is a script

    // The key keeps the PIN verified until it loses power: no PIN needed now, nothing hidden.
    EXPECT_EQ(ok({"secrets", "code", "bank", "--time", "59"}, "").out, "94287082\n");
    // The PIN verified during the add still holds, so the list shows "bank" and prints no note.
    const auto all = ok({"secrets", "list"});
    EXPECT_EQ(all.out,
              "NAME  KIND  PROPERTIES\n"
              "mail  TOTP  -\n"
              "bank  TOTP  PIN required\n");
    EXPECT_EQ(all.err, "");

    // Unplugging and plugging the key clears the verification, so "bank" is hidden and the note
    // points to --pin.
    key.unplug();
    key.plug();
    const auto hidden = ok({"secrets", "list"});
    EXPECT_EQ(hidden.out, "NAME  KIND  PROPERTIES\nmail  TOTP  -\n");
    EXPECT_EQ(hidden.err,
              "PIN-protected credentials are only shown after the PIN: list them too with --pin\n");
    // The JSON output carries no such note.
    EXPECT_EQ(ok({"--json", "secrets", "list"}).err, "");

    // A protected credential is found once the PIN is given; without one the command stops.
    EXPECT_EQ(run({"secrets", "code", "bank", "--time", "59"}).err,
              "quillbox: No Passwords PIN given\n");
    // One wrong PIN leaves 7 attempts, so this key's full count is 8.
    EXPECT_EQ(run({"secrets", "code", "bank", "--time", "59"}, "1111\n").err,
              "quillbox: Wrong Passwords PIN (7 attempts left)\n");
    EXPECT_EQ(ok({"secrets", "code", "bank", "--time", "59"}, "2468\n").out, "94287082\n");

    key.unplug();
    key.plug();
    // list --pin reads the PIN from standard input and then shows the protected credential too.
    EXPECT_EQ(ok({"secrets", "list", "--pin"}, "2468\n").out,
              "NAME  KIND  PROPERTIES\n"
              "mail  TOTP  -\n"
              "bank  TOTP  PIN required\n");
    // The PIN verified by the previous command still holds, so "bank" is entry 1 with
    // pin_protected true.
    const auto json = ok({"--json", "secrets", "list"}).json()["credentials"];
    EXPECT_EQ(json[1]["pin_protected"], true);

    key.unplug();
    key.plug();
    // An unknown name on a key with a PIN: the PIN is needed to be sure it is not hidden.
    EXPECT_EQ(run({"secrets", "delete", "nobody"}, "2468\n").err,
              "quillbox: No credential named \"nobody\" on this key\n");
    // The PIN verified by the failed delete is still in force, so deleting "bank" asks for none.
    EXPECT_EQ(ok({"secrets", "delete", "bank", "--yes"}).out, "Deleted the credential \"bank\"\n");
    EXPECT_FALSE(printed("2468"));
}

TEST_F(CliSecretsTest, TheOldestSecretsAppWantsThePinForEveryList) {
    auto& key = plug({{"version", "4.7.0"},
                      {"pin", "1357"},
                      {"credentials",
                       {{{"name", "mail"},
                         {"kind", "HOTP"},
                         {"secret", "3132333435363738393031323334353637383930"}}}}});
    // On this app version, list asks for the PIN even though the only credential is not protected.
    EXPECT_EQ(ok({"secrets", "list"}, "1357\n").out, "NAME  KIND  PROPERTIES\nmail  HOTP  -\n");
    // After the replug the next call has to give a different code, so each call moved the HOTP
    // counter once.
    EXPECT_EQ(ok({"secrets", "code", "mail"}).out, "755224\n");
    key.unplug();
    key.plug();
    // After a replug the PIN is needed again, this time by the code command.
    EXPECT_EQ(ok({"secrets", "code", "mail"}, "1357\n").out, "287082\n");
    EXPECT_EQ(run({"secrets", "list"}, "").status, 0);  // still verified: nothing asked
}

}  // namespace
