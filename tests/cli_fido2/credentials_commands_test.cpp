// `quillbox fido2 credentials ...` against the simulator daemon, with the PIN on standard input;
// libfido2, on a HID handle of its own over the same daemon, confirms what the key holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon.hpp"
#include "fido2/raw_libfido2.hpp"
#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/platform.hpp"

namespace {

using cli_fido2_test::Daemon;
using cli_fido2_test::Result;
using testing::HasSubstr;
using testing::Not;

// pk holds three credentials on two sites with room for ten, so counts of 3 existing and 7
// remaining are expected; old has credential management turned off, so refusal for lack of support
// can be tested.
const nlohmann::json KEYS = {
    {"keys",
     {{{"id", "pk"},
       {"model", "QBPK"},
       {"variant", "NRF52"},
       {"fido2",
        {{"pin", "passkey1"},
         {"max_credentials", 10},
         {"credentials",
          {{{"rp_id", "example.com"}, {"user_name", "ada"}, {"display_name", "Ada Lovelace"}},
           {{"rp_id", "example.com"}, {"user_name", "grace"}},
           {{"rp_id", "login.example.org"}, {"user_name", "ada"}}}}}}},
      {{"id", "old"},
       {"model", "QB3"},
       {"fido2", {{"pin", "oldkey1"}, {"credential_management", false}}}}}}};

// Puts status and both streams into one text for failure messages.
std::string describe(const Result& result) {
    return "status " + std::to_string(result.status) + "\nout: " + result.out +
           "\nerr: " + result.err;
}

class CredentialsCommands : public testing::Test {
  protected:
    // Learns the paths the daemon assigned: the key the CLI lists as model "Quillbox 3" becomes
    // old, and every other key becomes passkey.
    CredentialsCommands() {
        Result list = daemon.quillbox({"--json", "list"});
        for (const auto& key : nlohmann::json::parse(list.out))
            (key["model"] == "Quillbox 3" ? old : passkey) = key["path"];
    }

    // Prepends "--path PATH fido2 credentials", so callers pass only the action and its options;
    // args is taken by value so it can be extended.
    Result credentials(const std::string& path, std::vector<std::string> args,
                       const std::string& input) {
        args.insert(args.begin(), {"--path", path, "fido2", "credentials"});
        return daemon.quillbox(args, input);
    }

    // Lists with the right PIN as JSON; a failing list records a test failure, and the parse then
    // throws on output that is not JSON.
    nlohmann::json listed() {
        Result result = credentials(passkey, {"--json", "list"}, "passkey1\n");
        EXPECT_EQ(result.status, 0) << describe(result);
        return nlohmann::json::parse(result.out);
    }

    // Installs a simulator platform for this scope so that libfido2 reaches the same daemon, then
    // returns each site's user names as libfido2 sees them, independent of the CLI's output.
    std::map<std::string, std::set<std::string>> libfido2_users() {
        quillbox::platform::ScopedPlatform scoped(
            quillbox::platform::make_simulator_platform(daemon.socket()));
        return fido2_test::RawLibfido2(passkey).users("passkey1");
    }

    // A fresh daemon per test, so each test starts from the three credentials in KEYS.
    Daemon daemon{KEYS};
    std::string passkey;
    std::string old;
};

TEST_F(CredentialsCommands, ListsThePasskeysBySite) {
    // With no action the listing is shown; 3 stored out of a maximum of 10 gives "Room for: 7
    // more".
    Result text = credentials(passkey, {}, "passkey1\n");
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_THAT(text.out, HasSubstr("Passkeys:       3\nRoom for:       7 more\n"));
    EXPECT_THAT(text.out, HasSubstr("\nexample.com\n  ada (Ada Lovelace)\n    ID "));
    EXPECT_THAT(text.out, HasSubstr("\nlogin.example.org\n  ada\n"));
    // The PIN read from standard input must not be echoed in either stream.
    EXPECT_THAT(text.out + text.err, Not(HasSubstr("passkey1")));

    const nlohmann::json data = listed();
    EXPECT_EQ(data["path"], passkey);
    EXPECT_EQ(data["existing"], 3);
    EXPECT_EQ(data["remaining"], 7);
    // Credentials are grouped by site: the two of example.com share one entry, listed first, ahead
    // of login.example.org.
    ASSERT_EQ(data["relying_parties"].size(), 2u);
    const auto& example = data["relying_parties"][0];
    EXPECT_EQ(example["id"], "example.com");
    ASSERT_EQ(example["credentials"].size(), 2u);
    EXPECT_EQ(example["credentials"][0]["user_name"], "ada");
    EXPECT_EQ(example["credentials"][0]["display_name"], "Ada Lovelace");
    // grace has no display name in the scenario, and the JSON gives it as null.
    EXPECT_EQ(example["credentials"][1]["display_name"], nullptr);
    // The credential ID is printed as text 64 characters long.
    EXPECT_EQ(example["credentials"][0]["credential_id"].get<std::string>().size(), 64u);

    Result info = credentials(passkey, {"--json", "info"}, "passkey1\n");
    ASSERT_EQ(info.status, 0) << describe(info);
    EXPECT_EQ(nlohmann::json::parse(info.out),
              (nlohmann::json{{"path", passkey}, {"existing", 3}, {"remaining", 7}}));
}

TEST_F(CredentialsCommands, DeletesOnePasskeyThatLibfido2ThenNoLongerFinds) {
    // grace is the second credential of example.com, in the listing order checked in the previous
    // test.
    const std::string grace = listed()["relying_parties"][0]["credentials"][1]["credential_id"];
    // Without a terminal to ask on, only --yes lets the deletion go ahead.
    Result unconfirmed = credentials(passkey, {"delete", grace}, "passkey1\n");
    // Without --yes the command exits with 3, and the count that follows still being 3 shows
    // nothing was removed.
    EXPECT_EQ(unconfirmed.status, 3) << describe(unconfirmed);
    EXPECT_EQ(listed()["existing"], 3);
    Result deleted = credentials(passkey, {"delete", grace, "--yes"}, "passkey1\n");
    ASSERT_EQ(deleted.status, 0) << describe(deleted);
    EXPECT_EQ(deleted.out,
              "Deleted the passkey of grace for example.com from the key at " + passkey + "\n");
    // libfido2 confirms on its own handle that only grace is gone and ada remains on both sites.
    EXPECT_EQ(libfido2_users(), (std::map<std::string, std::set<std::string>>{
                                    {"example.com", {"ada"}}, {"login.example.org", {"ada"}}}));

    Result again = credentials(passkey, {"delete", grace, "--yes"}, "passkey1\n");
    // Deleting an ID already removed fails with status 1, and the listing stays at 2.
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("has no passkey with the ID " + grace));
    EXPECT_EQ(listed()["existing"], 2);
}

TEST_F(CredentialsCommands, RefusesWhatCannotWork) {
    struct Case {
        std::string path_of;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    // Status 7 is a PIN the key rejected, 2 a command-line mistake, and 1 any other refusal; the
    // wrong PIN message reports 7 attempts left.
    const std::vector<Case> cases = {
        {"pk",
         {"list"},
         "passkey2\n",
         7,
         "Listing the passkeys failed: Wrong PIN (CTAP error 0x31 CTAP2_ERR_PIN_INVALID) (7 "
         "attempts left)"},
        {"pk", {"list"}, "", 1, "No FIDO2 PIN given"},
        {"pk", {"delete", "not-hex"}, "passkey1\n", 2, "The credential ID must be hexadecimal"},
        {"pk", {"delete"}, "passkey1\n", 2, "Missing credential ID"},
        {"pk", {"frob"}, "passkey1\n", 2, "Unknown action frob for fido2 credentials"},
        {"pk", {"list", "--yes"}, "passkey1\n", 2, "--yes only goes with delete"},
        {"old", {"list"}, "oldkey1\n", 1, "does not support credential management"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // path_of names the key by its scenario id, since the actual paths are known only once the
        // fixture is built.
        Result result = credentials(c.path_of == "pk" ? passkey : old, c.args, c.input);
        EXPECT_EQ(result.status, c.status) << describe(result);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // The wrong PIN passkey2 must never appear in the output, whatever the case.
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("passkey2")));
    }
    // None of the refused commands removed a credential.
    EXPECT_EQ(listed()["existing"], 3);
}

}  // namespace
