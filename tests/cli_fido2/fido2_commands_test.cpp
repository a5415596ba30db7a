// `quillbox fido2 ...` as a user runs it against the simulator daemon, with PINs on standard
// input; libfido2, on a HID handle of its own over the same daemon, confirms the key's PIN.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon.hpp"
#include "fido2/pin_probe.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/client_pin.hpp"
#include "quillbox/fido2/device.hpp"
#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/platform.hpp"

namespace {

using cli_fido2_test::Daemon;
using cli_fido2_test::Result;
using testing::HasSubstr;
using testing::Not;

// qb3 has no FIDO2 PIN while pk has passkey1, so set-pin and change-pin each have a key in the
// state they need.
const nlohmann::json TWO_KEYS = {
    {"keys",
     {{{"id", "qb3"}, {"model", "QB3"}},
      {{"id", "pk"}, {"model", "QBPK"}, {"variant", "NRF52"}, {"fido2", {{"pin", "passkey1"}}}}}}};

std::string describe(const Result& result) {
    return "status " + std::to_string(result.status) + "\nout: " + result.out +
           "\nerr: " + result.err;
}

class Fido2Commands : public testing::Test {
  protected:
    // Same mapping as in the credentials tests: the key listed as "Quillbox 3" becomes qb3, and
    // any other key becomes passkey.
    Fido2Commands() {
        Result list = daemon.quillbox({"--json", "list"});
        for (const auto& key : nlohmann::json::parse(list.out))
            (key["model"] == "Quillbox 3" ? qb3 : passkey) = key["path"];
    }

    // Prepends "--path PATH fido2"; input defaults to an empty standard input for commands that
    // read no PIN.
    Result fido2(const std::string& path, std::vector<std::string> args,
                 const std::string& input = "") {
        args.insert(args.begin(), {"--path", path, "fido2"});
        return daemon.quillbox(args, input);
    }

    // info reads no PIN, so it runs with empty input; a failed run records a failure before the
    // parse.
    nlohmann::json info(const std::string& path) {
        Result result = fido2(path, {"--json", "info"});
        EXPECT_EQ(result.status, 0) << describe(result);
        return nlohmann::json::parse(result.out);
    }

    // Whether libfido2, on a HID handle of its own over the same daemon, takes `pin`.
    bool libfido2_accepts(const std::string& path, const std::string& pin) {
        // Points libfido2 at the same daemon for this scope only, so its check runs on a HID
        // handle of its own.
        quillbox::platform::ScopedPlatform scoped(
            quillbox::platform::make_simulator_platform(daemon.socket()));
        return fido2_test::libfido2_accepts(path, pin);
    }

    // A fresh daemon per test, so each PIN change and reset starts from TWO_KEYS.
    Daemon daemon{TWO_KEYS};
    std::string qb3;
    std::string passkey;
};

TEST_F(Fido2Commands, ShowsThePinStateOfEachKey) {
    // Both paths must be found, or later calls would pass an empty --path.
    ASSERT_FALSE(qb3.empty());
    ASSERT_FALSE(passkey.empty());
    Result text = fido2(qb3, {"info"});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_THAT(text.out, HasSubstr("Versions:       FIDO_2_0, FIDO_2_1\n"));
    EXPECT_THAT(text.out, HasSubstr("PIN set:        no\n"));
    // A key without a PIN has no retry counter to show: it is printed as n/a here and given as
    // null in the JSON below.
    EXPECT_THAT(text.out, HasSubstr("PIN retries:    n/a\n"));

    auto with_pin = info(passkey);
    EXPECT_EQ(with_pin["pin_set"], true);
    // 8 retries on a PIN that has not been mistyped.
    EXPECT_EQ(with_pin["pin_retries"], 8);
    EXPECT_EQ(with_pin["path"], passkey);
    EXPECT_THAT(with_pin["versions"], testing::Contains("FIDO_2_1"));
    EXPECT_EQ(info(qb3)["pin_retries"], nullptr);

    // With two keys the command needs to be told which.
    Result ambiguous = daemon.quillbox({"fido2", "info"});
    // Without --path or --device and with two keys attached, the command exits with 5 and names
    // both ways to choose.
    EXPECT_EQ(ambiguous.status, 5);
    EXPECT_THAT(ambiguous.err, HasSubstr("choose one with --device UUID or --path PATH"));
}

TEST_F(Fido2Commands, SetsTheFirstPinThatLibfido2ThenAccepts) {
    // set-pin reads a single line, the new PIN, from standard input.
    Result set = fido2(qb3, {"set-pin"}, "4711-first\n");
    ASSERT_EQ(set.status, 0) << describe(set);
    EXPECT_EQ(set.out, "The FIDO2 PIN of the key at " + qb3 + " is set\n");
    // Neither stream may show any part of the new PIN.
    EXPECT_THAT(set.out + set.err, Not(HasSubstr("4711")));
    // libfido2 takes the new PIN and rejects a different one, which shows the PIN really reached
    // the key.
    EXPECT_TRUE(libfido2_accepts(qb3, "4711-first"));
    EXPECT_FALSE(libfido2_accepts(qb3, "4711-other"));
    EXPECT_EQ(info(qb3)["pin_set"], true);

    Result again = fido2(qb3, {"set-pin"}, "2222\n");
    // A second set-pin on a key that already has a PIN exits with 1 and points to change-pin.
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("already has a FIDO2 PIN; change it with quillbox fido2 "
                                     "change-pin"));
}

TEST_F(Fido2Commands, ChangesThePinAndReportsAWrongOneWithItsCode) {
    // change-pin reads the current PIN, then the new one, one per line; a wrong current PIN exits
    // with 7, and the count drops from 8 to 7 attempts left.
    Result wrong = fido2(passkey, {"change-pin"}, "passkey2\nnew-pin-1\n");
    EXPECT_EQ(wrong.status, 7);
    EXPECT_THAT(wrong.err, HasSubstr("Changing the FIDO2 PIN failed: Wrong PIN (CTAP error 0x31 "
                                     "CTAP2_ERR_PIN_INVALID) (7 attempts left)"));
    EXPECT_THAT(wrong.out + wrong.err, Not(HasSubstr("passkey2")));
    EXPECT_THAT(wrong.out + wrong.err, Not(HasSubstr("new-pin-1")));

    Result changed = fido2(passkey, {"--json", "change-pin"}, "passkey1\nnew-pin-1\n");
    ASSERT_EQ(changed.status, 0) << describe(changed);
    EXPECT_EQ(nlohmann::json::parse(changed.out),
              (nlohmann::json{{"path", passkey}, {"pin_changed", true}}));
    // Back to 8 after a correct PIN, so the earlier mistake did not cost a retry for good.
    EXPECT_EQ(info(passkey)["pin_retries"], 8);
    EXPECT_TRUE(libfido2_accepts(passkey, "new-pin-1"));
    EXPECT_FALSE(libfido2_accepts(passkey, "passkey1"));

    // change-pin on a key without a PIN exits with 1 and points to set-pin.
    Result no_pin_yet = fido2(qb3, {"change-pin"}, "1234\n5678\n");
    EXPECT_EQ(no_pin_yet.status, 1);
    EXPECT_THAT(no_pin_yet.err, HasSubstr("has no FIDO2 PIN yet; set one with quillbox fido2 "
                                          "set-pin"));
}

// PINs come from standard input only, and bad ones never reach the key.
TEST_F(Fido2Commands, RefusesPinsItCannotUse) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    // Only the extra argument is a command-line mistake (status 2); the rest fail the PIN checks
    // with status 1. "abc" has 3 characters, under the minimum of 4, and 64 nines exceed the limit
    // of 63 bytes.
    const std::vector<Case> cases = {
        {{"set-pin", "4711"}, "4711\n", 2, "quillbox: Unexpected argument 4711"},
        {{"set-pin"}, "abc\n", 1, "quillbox: The new PIN must have at least 4 characters"},
        {{"set-pin"},
         std::string(64, '9') + "\n",
         1,
         "quillbox: The new PIN must not be longer than 63 bytes"},
        {{"set-pin"}, "", 1, "quillbox: No new FIDO2 PIN given"},
        {{"change-pin"}, "passkey1\n", 1, "quillbox: No new FIDO2 PIN given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // change-pin needs the key that has a PIN, and set-pin the one without.
        const std::string& path = c.args.front() == "change-pin" ? passkey : qb3;
        Result result = fido2(path, c.args, c.input);
        EXPECT_EQ(result.status, c.status) << describe(result);
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    // qb3 still has no PIN and pk still has 8 retries, so none of the rejected PINs reached a key.
    EXPECT_EQ(info(qb3)["pin_set"], false);
    EXPECT_EQ(info(passkey)["pin_retries"], 8);
}

TEST_F(Fido2Commands, ResetsOnlySoonAfterPlugging) {
    // Makes the simulator treat pk as powered up 11 seconds ago, which this test expects to be too
    // late for a reset.
    daemon.control("power_up", "pk", {{"seconds_ago", 11}});
    Result late = fido2(passkey, {"reset"});
    EXPECT_EQ(late.status, 1);
    EXPECT_THAT(late.err, HasSubstr("The key refused the FIDO2 reset (CTAP error: 0x30 - "
                                    "CTAP2_ERR_NOT_ALLOWED)"));
    // The refused reset left the PIN in place.
    EXPECT_EQ(info(passkey)["pin_set"], true);

    // Unplugging and plugging the key in again starts the reset window afresh.
    daemon.control("unplug", "pk");
    daemon.control("plug", "pk");
    Result reset = fido2(passkey, {"reset"});
    ASSERT_EQ(reset.status, 0) << describe(reset);
    // The touch prompt goes to standard error, leaving standard output for results.
    EXPECT_THAT(reset.err, HasSubstr("Touch the key to confirm the FIDO2 reset"));
    // The accepted reset cleared the PIN.
    EXPECT_EQ(info(passkey)["pin_set"], false);
}

}  // namespace
