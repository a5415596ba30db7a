// quillbox secrets list, add, get, code and delete against a virtual key.
#include "cli_fixture.hpp"

using namespace cli_secrets;

namespace {

// The codes below are published test vectors, so the secret must reach the key exactly as decoded
// from Base32.
TEST_F(CliSecretsTest, AddedCredentialsGiveTheStandardCodes) {
    plug();
    // An empty key is announced on standard error, not on standard output.
    EXPECT_EQ(ok({"secrets", "list"}).err, "No credentials on this key\n");

    // The secret as people copy it: lower case, in groups, without padding.
    EXPECT_EQ(
        ok({"secrets", "add", "mail", "--totp"}, "gezd gnbv-gy3t qojq gezd gnbv gy3t qojq\n").out,
        "Added the TOTP credential \"mail\"\n");
    // An 8-digit TOTP with the default algorithm, checked against RFC 6238 at time 1111111109.
    ok({"secrets", "add", "bank", "--totp", "--digits", "8"}, SECRET_LINE);
    // A longer Base32 secret for SHA256; its 8-digit code is checked at time 20000000000.
    ok({"secrets", "add", "sha256", "--totp", "--digits", "8", "--algorithm", "sha256"},
       "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA\n");
    // The HOTP counter starts at 3; each `code` call uses the counter and moves it on, so the two
    // calls below give the RFC 4226 codes for counters 3 and 4.
    EXPECT_EQ(ok({"secrets", "add", "vpn", "--hotp", "--counter", "3"}, SECRET_LINE).out,
              "Added the HOTP credential \"vpn\"\n");

    // RFC 6238 Appendix B and RFC 4226 Appendix D.
    EXPECT_EQ(ok({"secrets", "code", "mail", "--time", "59"}).out, "287082\n");
    EXPECT_EQ(ok({"secrets", "code", "bank", "--time", "1111111109"}).out, "07081804\n");
    EXPECT_EQ(ok({"secrets", "code", "sha256", "--time", "20000000000"}).out, "77737706\n");
    // 253402300799 is the largest --time accepted; its window is 253402300770 to 253402300800, so
    // valid_until may be one second past the largest accepted time.
    const auto last = ok({"--json", "secrets", "code", "mail", "--time", "253402300799"}).json();
    EXPECT_EQ(last["valid_until"], 253402300800u);
    EXPECT_EQ(ok({"secrets", "code", "vpn"}).out, "969429\n");
    EXPECT_EQ(ok({"secrets", "code", "vpn"}).out, "338314\n");

    // 1234567890 is a multiple of 30 (41152263 × 30), so the window runs from 1234567890 to
    // 1234567920.
    const auto json = ok({"--json", "secrets", "code", "mail", "--time", "1234567890"}).json();
    EXPECT_EQ(json["code"], "005924");
    EXPECT_EQ(json["kind"], "TOTP");
    EXPECT_EQ(json["valid_from"], 1234567890 / 30 * 30);
    EXPECT_EQ(json["valid_until"], 1234567890 / 30 * 30 + 30);

    // Credentials are listed in the order they were added, and the name column is as wide as its
    // longest entry, "sha256".
    EXPECT_EQ(ok({"secrets", "list"}).out,
              "NAME    KIND  PROPERTIES\n"
              "mail    TOTP  -\n"
              "bank    TOTP  -\n"
              "sha256  TOTP  -\n"
              "vpn     HOTP  -\n");
}

TEST_F(CliSecretsTest, CodeWithoutTimeUsesTheClock) {
    plug();
    ok({"secrets", "add", "mail", "--totp"}, SECRET_LINE);
    // The two clock readings bracket the run, so the window start must be at most `after` and the
    // window must end after `before`.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const auto json = ok({"--json", "secrets", "code", "mail"}).json();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    const auto from = json["valid_from"].get<std::uint64_t>();
    EXPECT_LE(from, after);
    EXPECT_GT(from + 30, before);
    // The text output ends with a newline, so only its first six characters, the code, are
    // compared.
    EXPECT_EQ(json["code"],
              ok({"secrets", "code", "mail", "--time", std::to_string(from)}).out.substr(0, 6));
}

TEST_F(CliSecretsTest, ListShowsKindsAndPropertiesAsTextAndJson) {
    plug({{"credentials",
           {{{"name", "touchy"}, {"kind", "TOTP"}, {"secret", "3132"}, {"touch", true}},
            {{"name", "slot"}, {"kind", "HMAC"}, {"secret", "3132"}},
            {{"name", "back"}, {"kind", "HOTP_REVERSE"}, {"secret", "3132"}},
            {{"name", "web"}, {"login", "me"}, {"password", "pw"}}}}});
    // The KIND column widens to fit HOTP_REVERSE; the entry with only a login and password is
    // listed as kind "password".
    EXPECT_EQ(ok({"secrets", "list"}).out,
              "NAME    KIND          PROPERTIES\n"
              "touchy  TOTP          touch required\n"
              "slot    HMAC          -\n"
              "back    HOTP_REVERSE  -\n"
              "web     password      password stored\n");
    // The JSON names each property as a boolean field instead of the text column's words.
    const auto json = ok({"--json", "secrets", "list"}).json()["credentials"];
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[0], (nlohmann::json{{"name", "touchy"},
                                       {"kind", "TOTP"},
                                       {"touch_required", true},
                                       {"pin_protected", false},
                                       {"password_safe_data", false}}));
    EXPECT_EQ(json[3]["kind"], "password");
    EXPECT_EQ(json[3]["password_safe_data"], true);

    // Kinds without codes say so.
    const auto slot = run({"secrets", "code", "slot"});
    EXPECT_EQ(slot.status, 1);
    EXPECT_EQ(slot.err, "quillbox: \"slot\" is a HMAC credential, which gives no codes\n");
    EXPECT_EQ(run({"secrets", "code", "web"}).err,
              "quillbox: \"web\" is a password credential, which gives no codes\n");
}

TEST_F(CliSecretsTest, PasswordsAreShownOnlyWhenAskedFor) {
    plug();
    EXPECT_EQ(ok({"secrets", "add", "web", "--login", "me@example.org", "--comment", "work",
                  "--password-prompt"},
                 "correct horse\n")
                  .out,
              "Added the password-safe entry \"web\"\n");
    // A TOTP credential that also carries a login; `get` shows both, and `code` still works.
    ok({"secrets", "add", "otp-and-login", "--totp", "--login", "admin"}, SECRET_LINE);

    EXPECT_EQ(ok({"secrets", "get", "web"}).out,
              "Name:       web\n"
              "Kind:       password\n"
              "Login:      me@example.org\n"
              "Password:   (hidden; --show-password shows it)\n"
              "Comment:    work\n"
              "Properties: password stored\n");
    // printed searches every earlier run's output, so this also covers the `add` run that read the
    // password.
    EXPECT_FALSE(printed("correct horse"));
    const auto hidden = ok({"--json", "secrets", "get", "web"}).json();
    EXPECT_EQ(hidden["has_password"], true);
    // Without --show-password, the JSON still says a password exists but leaves its value null.
    EXPECT_TRUE(hidden["password"].is_null());
    EXPECT_FALSE(printed("correct horse"));

    EXPECT_NE(
        ok({"secrets", "get", "web", "--show-password"}).out.find("Password:   correct horse\n"),
        std::string::npos);
    EXPECT_EQ(ok({"--json", "secrets", "get", "web", "--show-password"}).json()["password"],
              "correct horse");

    // The password and comment lines show "-" when the entry has none.
    const auto both = ok({"secrets", "get", "otp-and-login"}).out;
    EXPECT_NE(both.find("Kind:       TOTP\nLogin:      admin\nPassword:   -\nComment:    -\n"),
              std::string::npos)
        << both;
    EXPECT_EQ(ok({"secrets", "code", "otp-and-login", "--time", "59"}).out, "287082\n");
}

TEST_F(CliSecretsTest, TheSecretMayBeTypedInsteadOfGivenOnTheCommandLine) {
    plug();
    // "-" in place of the secret makes the CLI read it from standard input; the secret then
    // appears in no output.
    ok({"secrets", "add", "mail", "--totp", "-"}, std::string(RFC_SECRET_BASE32) + "\n");
    EXPECT_EQ(ok({"secrets", "code", "mail", "--time", "59"}).out, "287082\n");
    EXPECT_FALSE(printed(RFC_SECRET_BASE32));
    // With "-" and nothing on standard input, the add fails with status 1.
    const auto empty = run({"secrets", "add", "other", "--hotp", "-"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "quillbox: No OTP secret given\n");
}

TEST_F(CliSecretsTest, DeleteRemovesTheCredential) {
    plug();
    ok({"secrets", "add", "mail", "--totp"}, SECRET_LINE);
    ok({"secrets", "add", "web", "--login", "me"});
    EXPECT_EQ(ok({"secrets", "delete", "mail", "--yes"}).out, "Deleted the credential \"mail\"\n");
    EXPECT_EQ(ok({"--json", "secrets", "list"}).json()["credentials"].size(), 1u);
    // The JSON reply names the key's path, the credential and a deleted flag.
    EXPECT_EQ(ok({"--json", "secrets", "delete", "web", "--yes"}).json(),
              (nlohmann::json{{"path", "sim:key1:1"}, {"name", "web"}, {"deleted", true}}));
    EXPECT_EQ(ok({"secrets", "list"}).err, "No credentials on this key\n");
}

// 253402300799 is the largest value --time accepts; the cases below go one past it and up to the
// largest 64-bit number.
const std::string TIME_EXPECTED =
    "quillbox: --time must be a Unix time in whole seconds, at most 253402300799 (the end of the "
    "year 9999)";

// The key starts with one credential, "taken", which the final list check expects to be the only
// one left.
TEST_F(CliSecretsTest, MistakesAreNamedBeforeAnythingIsStored) {
    plug({{"credentials", {{{"name", "taken"}, {"kind", "TOTP"}, {"secret", "3132"}}}}});
    // input defaults to empty, so usage-error cases get nothing on standard input.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string input = "";
    };
    // Status 1 is for refused content or refusals by the key; status 2 is for usage errors in the
    // arguments.
    const Case cases[] = {
        {{"secrets", "add", "xyz", "--totp"},
         1,
         "quillbox: Secret is not in Base32",
         "GEZDGNBVG\n"},
        {{"secrets", "add", "xyz", "--totp"}, 1, "quillbox: Secret is not in Base32", "GEZDGNB!\n"},
        {{"secrets", "add", "xyz", "--hotp"}, 1, "quillbox: Invalid character in Secret", "gézd\n"},
        {{"secrets", "add", "xyz", "--totp"}, 1, "quillbox: Enter a Secret", " - \n"},
        {{"secrets", "add", "taken", "--totp"},
         1,
         "quillbox: A credential with the name taken already exists.",
         SECRET_LINE},
        {{"secrets", "add", "xyz", "--totp", "--hotp"},
         2,
         "quillbox: Choose one of --totp and --hotp"},
        {{"secrets", "add", "xyz", "--totp", "--digits", "9"},
         2,
         "quillbox: The key gives codes of 6 or 8 digits only, not of 9 digits"},
        {{"secrets", "add", "xyz", "--totp", "--digits", "7"},
         2,
         "quillbox: The key gives codes of 6 or 8 digits only, not of 7 digits"},
        {{"secrets", "add", "xyz", "--totp", "--digits", "six"},
         2,
         "quillbox: --digits must be a whole number"},
        {{"secrets", "add", "xyz", "--totp", "--counter", "1"},
         2,
         "quillbox: --counter needs --hotp"},
        {{"secrets", "add", "xyz", "--hotp", "--counter", "4294967296"},
         2,
         "quillbox: The counter must be a whole number up to 4294967295"},
        {{"secrets", "add", "xyz", "--totp", "--algorithm", "sha512"},
         2,
         "quillbox: The key computes codes with SHA1 or SHA256 only, not with sha512"},
        {{"secrets", "add", "xyz", "--digits", "8"},
         2,
         "quillbox: --digits, --algorithm and --counter need --totp or --hotp"},
        {{"secrets", "add", std::string(128, 'n'), "--login", "me"},
         2,
         "quillbox: Credential Name is too long"},
        // The window's form refuses such a name too: what one stores the other can edit.
        {{"secrets", "add", "ab", "--login", "me"}, 2, "quillbox: Credential Name is too short"},
        {{"secrets", "add", "", "--login", "me"}, 2, "quillbox: Enter a Credential Name"},
        {{"secrets", "add", "xyz", "--login", std::string(128, 'l')},
         2,
         "quillbox: Username is too long"},
        {{"secrets", "add", "xyz", "--comment", std::string(200, 'c')},
         2,
         "quillbox: Comment is too long"},
        {{"secrets", "add"}, 2, "quillbox: Missing NAME"},
        {{"secrets", "code", "taken", "--time", "-1"}, 2, TIME_EXPECTED},
        {{"secrets", "code", "taken", "--time", "soon"}, 2, TIME_EXPECTED},
        // Past the year 9999, up to the largest 64-bit number.
        {{"secrets", "code", "taken", "--time", "253402300800"}, 2, TIME_EXPECTED},
        {{"secrets", "code", "taken", "--time", "18446744073709551615"}, 2, TIME_EXPECTED},
        {{"secrets", "code", "nobody"}, 1, "quillbox: No credential named \"nobody\" on this key"},
        {{"secrets", "get", "nobody"}, 1, "quillbox: No credential named \"nobody\" on this key"},
        {{"secrets", "delete", "nobody"},
         1,
         "quillbox: No credential named \"nobody\" on this key"},
        {{"secrets", "list", "extra"}, 2, "quillbox: Unexpected argument extra"},
    };
    for (const auto& c : cases) {
        const Result result = run(c.args, c.input);
        EXPECT_EQ(result.status, c.status) << result;
        // The message plus "\n" must start standard error, so each message has to be the whole
        // first line.
        EXPECT_TRUE(result.err.starts_with(c.message + "\n")) << result;
        // A failing command prints nothing on standard output.
        EXPECT_TRUE(result.out.empty()) << result;
    }
    // Only "taken" is left, so no failed case stored anything.
    EXPECT_EQ(ok({"--json", "secrets", "list"}).json()["credentials"].size(), 1u);
}

// The key has a PIN, and the secret is bad; this checks that the secret is validated before the
// key is contacted.
TEST_F(CliSecretsTest, ASecretIsCheckedBeforeAnyKeyIsAsked) {
    plug({{"pin", "1234"}});
    // No PIN is asked for (the PIN would be the next line) and none is spent.
    const auto result = run({"secrets", "add", "xyz", "--totp", "--pin-protected"}, "GEZDGNBVG\n");
    EXPECT_EQ(result.err, "quillbox: Secret is not in Base32\n");
    // The retry count is unchanged at 8, so no PIN attempt reached the key.
    EXPECT_EQ(ok({"--json", "secrets", "status"}).json()["pin_retries"], 8);
}

TEST_F(CliSecretsTest, PasswordFromAScriptIsOneLineAndChecked) {
    plug();
    // Two entries are asked for only on a terminal; a script gives the password once.
    ok({"secrets", "add", "one", "--password-prompt"}, "pw-a\r\nnext line\n");
    EXPECT_EQ(ok({"--json", "secrets", "get", "one", "--show-password"}).json()["password"],
              "pw-a");
    // Empty input gives no password at all, and the add fails.
    const auto none = run({"secrets", "add", "two", "--password-prompt"}, "");
    EXPECT_EQ(none.err, "quillbox: No password given\n");
    // 128 characters with no newline are read as the password and refused as too long.
    const auto too_long =
        run({"secrets", "add", "three", "--password-prompt"}, std::string(128, 'p'));
    EXPECT_EQ(too_long.err, "quillbox: Password is too long\n");
    // Only "one" was stored; the two failed adds stored nothing.
    EXPECT_EQ(ok({"--json", "secrets", "list"}).json()["credentials"].size(), 1u);
}

TEST_F(CliSecretsTest, TouchIsAskedForAndARefusalExplained) {
    auto& key = plug();
    ok({"secrets", "add", "touchy", "--totp", "--touch"}, SECRET_LINE);
    // The touch prompt goes to standard error, so standard output holds only the code.
    const auto given = ok({"secrets", "code", "touchy", "--time", "59"});
    EXPECT_EQ(given.out, "287082\n");
    EXPECT_EQ(given.err, "Touch the key to confirm\n");

    // From here the virtual key refuses touches; `code` and `delete` both end with status 8.
    key.set_touch(sim::TouchPolicy::refused());
    const auto refused = run({"secrets", "code", "touchy", "--time", "59"});
    EXPECT_EQ(refused.status, 8);  // the touch was refused
    EXPECT_EQ(refused.err,
              "Touch the key to confirm\n"
              "quillbox: The key was not touched (code 6985/ConditionsOfUseNotSatisfied)\n");
    EXPECT_EQ(run({"secrets", "delete", "touchy", "--yes"}).status, 8);
    // The refused delete left the credential in place.
    EXPECT_EQ(ok({"--json", "secrets", "list"}).json()["credentials"].size(), 1u);
}

TEST_F(CliSecretsTest, OlderSecretsAppsWorkWithinTheirMeans) {
    // This secrets app version is too old for logins, passwords, comments and password-only
    // entries, but it can still hold and serve TOTP credentials.
    plug({{"version", "4.10.0"}});
    const auto login = run({"secrets", "add", "web", "--login", "me"});
    EXPECT_EQ(login.status, 1);
    EXPECT_EQ(login.err,
              "quillbox: The secrets app of this key (version 4.10.0) cannot store logins, "
              "passwords and comments; that needs version 4.11.0 or newer\n");
    EXPECT_EQ(run({"secrets", "add", "web"}).err,
              "quillbox: The secrets app of this key (version 4.10.0) cannot store password-only "
              "entries; that needs version 4.11.0 or newer\n");
    ok({"secrets", "add", "mail", "--totp", "--touch"}, SECRET_LINE);
    EXPECT_EQ(run({"secrets", "get", "mail"}).err,
              "quillbox: The secrets app of this key (version 4.10.0) cannot read logins, "
              "passwords and comments; that needs version 4.11.0 or newer\n");
    // This version lists no properties: the touch is not announced, but the code comes.
    EXPECT_EQ(ok({"secrets", "list"}).out, "NAME  KIND  PROPERTIES\nmail  TOTP  -\n");
    EXPECT_EQ(ok({"secrets", "code", "mail", "--time", "59"}).out, "287082\n");
}

TEST_F(CliSecretsTest, APasskeyHasNoSecretsApp) {
    // A Passkey model; `secrets list` fails with status 1 because it has no secrets app.
    sim::KeyDescription passkey;
    passkey.model = Model::QBPK;
    passkey.variant = cantrel::AdminAppVariant::NRF52;
    plug_key(passkey);
    const auto result = run({"secrets", "list"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with("is a Quillbox Passkey, which has no secrets app\n"))
        << result;
}

}  // namespace

namespace {

TEST_F(CliSecretsTest, AFullKeyIsToldInWordsWithTheCodeAfterThem) {
    // The key holds one credential at most, so the second add fails; the message gives the reason
    // in words, then the status word's code.
    plug({{"max_credentials", 1}});
    ok({"secrets", "add", "web", "--login", "me"});
    const auto full = run({"secrets", "add", "mail", "--totp"}, SECRET_LINE);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "quillbox: The key has no room for another credential (code 6a84/NotEnoughMemory)\n");
}

// Names, logins and comments come from the key: none of their bytes may act on the terminal.
TEST_F(CliSecretsTest, ControlCharactersFromTheKeyAreShownEscaped) {
    // The literal is split so that "31m" is not read as part of the \x9b hex escape, which would
    // swallow hex digits.
    const std::string name =
        "\x1b[2Jwiped\xc2\x9b"
        "31m";
    plug({{"credentials",
           {{{"name", name}, {"kind", "TOTP"}, {"secret", "3132"}},
            {{"name", "web"}, {"login", "me\nFAKE LINE"}, {"comment", "\x1b]0;title\x07\x7f"}}}}});
    // Flags C0 controls other than newline, DEL (0x7f), and the two-byte UTF-8 forms of C1
    // controls (0xc2 followed by 0x80 to 0x9f).
    const auto has_controls = [](const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\n') || c == 0x7f ||
                (c == 0xc2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80))
                return true;
        }
        return false;
    };
    const auto listed = ok({"secrets", "list"});
    EXPECT_FALSE(has_controls(listed.out)) << listed.out;
    EXPECT_NE(listed.out.find("\\x1b[2Jwiped\\u009b31m"), std::string::npos) << listed.out;
    const auto shown = ok({"secrets", "get", "web"});
    EXPECT_FALSE(has_controls(shown.out)) << shown.out;
    // The newline inside the login is shown as \n, so it cannot start a fake line.
    EXPECT_NE(shown.out.find("Login:      me\\nFAKE LINE\n"), std::string::npos) << shown.out;
    // The name is not on the key; the error message repeats it, and that repetition must be
    // escaped too.
    const auto missing = run({"secrets", "code", "\x1b[2Jx"});
    EXPECT_FALSE(has_controls(missing.err)) << missing.err;

    // JSON keeps the exact text, with every control character as a JSON escape.
    const auto json = ok({"--json", "secrets", "list"});
    EXPECT_FALSE(has_controls(json.out)) << json.out;
    // Parsed back, the JSON gives exactly the original bytes, so escaping changes only how they
    // are written out.
    EXPECT_EQ(json.json()["credentials"][0]["name"], name);
    const auto entry = ok({"--json", "secrets", "get", "web"});
    EXPECT_FALSE(has_controls(entry.out)) << entry.out;
    EXPECT_EQ(entry.json()["comment"], "\x1b]0;title\x07\x7f");
}

}  // namespace
