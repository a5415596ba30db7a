// Where `secrets add` takes an OTP secret from: standard input (typed on a terminal, or a line of
// a script) or a file only its owner may read; never the command line, where every user of the
// machine can read it in the process list and the shell history keeps it.
#include "cli_fixture.hpp"

using namespace cli_secrets;

namespace {

// Every refusal below has to begin with this text, whatever follows it.
constexpr const char* HOW_TO_PASS =
    "quillbox: An OTP secret is never taken from the command line, where other users can read it "
    "and the shell history keeps it. Leave it out to type it without echo, give - to read it from "
    "standard input, or use --secret-file FILE (a file only its owner may read)\n";

// Whether the secret is given as a value, as --opt=value, in spaced or dashed groups, or in place
// of the name, the command is refused with status 2 and the secret appears in no output.
TEST_F(CliSecretsTest, ASecretOnTheCommandLineIsRefusedWithoutBeingRepeated) {
    plug();
    const std::vector<std::vector<std::string>> attempts = {
        {"secrets", "add", "mail", "--totp", RFC_SECRET_BASE32},
        {"secrets", "add", "mail", "--hotp", RFC_SECRET_BASE32, "--counter", "3"},
        {"secrets", "add", "mail", std::string("--totp=") + RFC_SECRET_BASE32},
        {"secrets", "add", "mail", "--hotp=gezd gnbv gy3t qojq"},
        {"secrets", "add", "--totp", RFC_SECRET_BASE32, "mail"},
        // The name forgotten: the secret would have become the name.
        {"secrets", "add", "--totp", "gezd-gnbv-gy3t-qojq"},
    };
    for (const auto& args : attempts) {
        // Standard input holds a secret: nothing may be read from it either.
        const Result result = run(args, SECRET_LINE);
        EXPECT_EQ(result.status, 2) << result;
        EXPECT_TRUE(result.err.starts_with(HOW_TO_PASS)) << result;
        EXPECT_TRUE(result.out.empty()) << result;
    }
    EXPECT_FALSE(printed(RFC_SECRET_BASE32));
    EXPECT_FALSE(printed("gezd"));
    // None of the attempts added a credential.
    EXPECT_EQ(ok({"secrets", "list"}).err, "No credentials on this key\n");

    // Names made of Base32 letters are names.
    for (const char* name : {"MAIL", "GitHubEnterprise", "mycompanyaccount"}) {
        ok({"secrets", "add", "--totp", name}, SECRET_LINE);
        EXPECT_EQ(ok({"secrets", "code", name, "--time", "59"}).out, "287082\n");
    }
}

// Files with mode 0600 and 0400 are both accepted, with and without a line end, and they give the
// codes expected for the secret.
TEST_F(CliSecretsTest, ASecretFileReadableByItsOwnerOnlyIsAccepted) {
    plug();
    TempFolder folder;
    const auto secret = folder.write("totp", SECRET_LINE, 0600);
    const auto no_line_end = folder.write("hotp", RFC_SECRET_BASE32, 0400);
    EXPECT_EQ(ok({"secrets", "add", "mail", "--totp", "--secret-file", secret}).out,
              "Added the TOTP credential \"mail\"\n");
    ok({"secrets", "add", "vpn", "--hotp", "--counter", "3", "--secret-file=" + no_line_end});
    EXPECT_EQ(ok({"secrets", "code", "mail", "--time", "59"}).out, "287082\n");
    // The HOTP code for the credential added with --counter 3, so the counter starts where the
    // option said.
    EXPECT_EQ(ok({"secrets", "code", "vpn"}).out, "969429\n");
    EXPECT_FALSE(printed(RFC_SECRET_BASE32));
}

TEST_F(CliSecretsTest, ASecretFileOthersMayReachOrThatIsNoFileIsRefused) {
    plug();
    TempFolder folder;
    // 0644 lets others read the file and 0620 lets the group write it; each breaks the owner-only
    // rule.
    const auto readable = folder.write("readable", SECRET_LINE, 0644);
    const auto group_writable = folder.write("group", SECRET_LINE, 0620);
    const auto two_lines = folder.write("two", SECRET_LINE + "more\n", 0600);
    const auto empty = folder.write("empty", "", 0600);
    const auto fifo = (folder.path() / "fifo").string();
    // A FIFO is not a regular file and is refused for its type, before any read that could wait
    // for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto missing = (folder.path() / "missing").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Faults of the file end with status 1, misused options with status 2.
    const Case cases[] = {
        {{"--totp", "--secret-file", readable},
         1,
         "quillbox: The OTP secret file " + readable +
             " is open to other users; make it readable by its owner only (chmod 600 " + readable +
             ")"},
        {{"--totp", "--secret-file", group_writable},
         1,
         "quillbox: The OTP secret file " + group_writable + " is open to other users"},
        {{"--totp", "--secret-file", folder.path().string()},
         1,
         "quillbox: The OTP secret file " + folder.path().string() + " is not a regular file"},
        {{"--totp", "--secret-file", fifo},
         1,
         "quillbox: The OTP secret file " + fifo + " is not a regular file"},
        {{"--totp", "--secret-file", missing},
         1,
         "quillbox: Cannot open the OTP secret file " + missing + ": No such file or directory"},
        {{"--totp", "--secret-file", two_lines},
         1,
         "quillbox: The OTP secret file " + two_lines + " must hold the OTP secret on one line"},
        {{"--totp", "--secret-file", empty},
         1,
         "quillbox: The OTP secret file " + empty + " is empty"},
        {{"--secret-file", readable}, 2, "quillbox: --secret-file needs --totp or --hotp"},
        {{"--totp", "-", "--secret-file", readable},
         2,
         "quillbox: Give the secret either with - or with --secret-file"},
    };
    for (const auto& c : cases) {
        // Each case adds "xyz" with no standard input, so a success could only come from the file.
        std::vector<std::string> args = {"secrets", "add", "xyz"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result result = run(args);
        EXPECT_EQ(result.status, c.status) << result;
        EXPECT_TRUE(result.err.starts_with(c.message)) << result;
    }
    EXPECT_FALSE(printed(RFC_SECRET_BASE32));
    EXPECT_EQ(ok({"secrets", "list"}).err, "No credentials on this key\n");
}

}  // namespace
