// `secrets import`: credentials from otpauth links and batches, piped in or read from QR codes of
// a picture, whose codes are checked with oathtool (which shares nothing with our reading of the
// link nor with the key's computation).
#include <set>

#include "cli/run_process.hpp"
#include "cli_fixture.hpp"
#include "otpauth/batch_writer.hpp"
#include "otpauth/qr_picture.hpp"
#include "quillbox/bytes.hpp"

using namespace cli_secrets;
using quillbox_test::BatchEntry;

namespace {

// "12345678901234567890" and the 32-byte secret of the SHA256 test vectors.
const std::string RFC_SECRET = "12345678901234567890";
// The 32 ASCII bytes are RFC_SECRET followed by its first twelve digits again;
// RFC_SECRET_32_BASE32 is its Base32 text, which goes both into the link and to oathtool, so both
// sides decode the same string.
const std::string RFC_SECRET_32 = "12345678901234567890123456789012";
const std::string RFC_SECRET_32_BASE32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";

// Runs oathtool through the shell with all its output discarded; a zero exit status means it can
// be started, and the first test skips itself otherwise instead of failing.
bool oathtool_available() {
    return std::system("oathtool --version >/dev/null 2>&1") == 0;
}

// oathtool's first line for `arguments`.
std::string oathtool(const std::vector<std::string>& arguments) {
    // Goes through /usr/bin/env so that oathtool is looked up on the PATH. A non-zero status is
    // recorded as a failure, but the text is still returned so that a mismatch shows both sides.
    std::vector<std::string> all = {"oathtool"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const auto result = cli_test::run_process("/usr/bin/env", all);
    EXPECT_EQ(result.status, 0) << result.err;
    // Keeps the text before the first line end; when there is none, find gives npos and substr
    // takes the whole output.
    return result.out.substr(0, result.out.find('\n'));
}

// Adds two readers of `secrets code` to the fixture, each keeping only the first output line.
// code_at fixes the time so TOTP codes can be compared with oathtool's -N; next_code takes the
// key's next code, which for an HOTP credential moves its counter on.
class ImportTest : public CliSecretsTest {
  protected:
    std::string code_at(const std::string& name, std::uint64_t time) {
        const Result result = ok({"secrets", "code", name, "--time", std::to_string(time)});
        return result.out.substr(0, result.out.find('\n'));
    }
    std::string next_code(const std::string& name) {
        const Result result = ok({"secrets", "code", name});
        return result.out.substr(0, result.out.find('\n'));
    }
};

// Credentials come from two plain links and one migration batch, and each is checked against
// oathtool's codes, so a wrongly read secret, algorithm, digit count, period or counter shows as a
// different code.
TEST_F(ImportTest, LinksAndBatchesGiveTheCodesOathtoolComputes) {
    if (!oathtool_available())
        GTEST_SKIP() << "oathtool is not installed";
    plug();
    // The account is percent-encoded in the link; the report shows it decoded, with the issuer
    // prefix kept in the name.
    EXPECT_EQ(ok({"secrets", "import"},
                 "otpauth://totp/Example:alice%40example.com?secret=" + RFC_SECRET_32_BASE32 +
                     "&issuer=Example&algorithm=SHA256&digits=8&period=30\n")
                  .out,
              "Added the TOTP \"Example:alice@example.com\", SHA256, 8 digits\n");
    // The HOTP link sets counter=5, so the first code the key gives must equal oathtool's code for
    // counter 5.
    ok({"secrets", "import"},
       std::string("otpauth://hotp/vpn?secret=") + RFC_SECRET_BASE32 + "&counter=5\n");
    const Result batch =
        ok({"secrets", "import"}, quillbox_test::migration_link({
                                      {RFC_SECRET, "bank:ann", "bank", 1, 2, 2},
                                      {RFC_SECRET_32, "mail", "", 2, 1, 1, 4294967294},
                                  }) + "\n");
    // Each entry of a batch gets its own report line, and an HOTP line also gives the counter that
    // the batch carried.
    EXPECT_EQ(batch.out,
              "Added the TOTP \"bank:ann\", SHA1, 8 digits\n"
              "Added the HOTP \"mail\", SHA256, 6 digits, counter 4294967294\n");

    // These times fall into far-apart 30-second windows, for example 59/30 = 1 and 2000000000/30 =
    // 66666666, so each pair of codes comes from a different time counter.
    for (std::uint64_t time : {59ull, 1111111109ull, 2000000000ull}) {
        // oathtool's -N takes a date; a leading @ gives it as seconds since the epoch.
        const std::string at = "@" + std::to_string(time);
        EXPECT_EQ(
            code_at("Example:alice@example.com", time),
            oathtool({"--totp=SHA256", "--base32", "-d", "8", "-N", at, RFC_SECRET_32_BASE32}));
        EXPECT_EQ(code_at("bank:ann", time),
                  oathtool({"--totp", "--base32", "-d", "8", "-N", at, RFC_SECRET_BASE32}));
    }
    // The counter starts where the link said; oathtool's HOTP is SHA1 only.
    EXPECT_EQ(next_code("vpn"), oathtool({"--hotp", "--base32", "-c", "5", RFC_SECRET_BASE32}));
    // The second call has to match counter 6: each `secrets code` on an HOTP credential moves its
    // counter on by one.
    EXPECT_EQ(next_code("vpn"), oathtool({"--hotp", "--base32", "-c", "6", RFC_SECRET_BASE32}));
    // Neither Base32 secret may be found by printed, not even inside the import reports.
    EXPECT_FALSE(printed(RFC_SECRET_BASE32));
    EXPECT_FALSE(printed(RFC_SECRET_32_BASE32));
}

TEST_F(ImportTest, QrCodesOfAPictureAreImportedAndTheDryRunOnlyShowsThem) {
    plug();
    TempFolder folder;
    // A picture holding a batch and a single link, beside each other as on a screen.
    const std::string link = std::string("otpauth://totp/one?secret=") + RFC_SECRET_BASE32;
    const std::string batch =
        quillbox_test::migration_link({{RFC_SECRET, "two", "Ex"}, {RFC_SECRET, "three", ""}});
    // The link and the batch are drawn at different places in one picture, so the reader has to
    // find more than one code in it.
    auto picture = quillbox_test::white_picture(700, 400);
    quillbox_test::draw_qr(picture, link, 20, 40, 3);
    quillbox_test::draw_qr(picture, batch, 350, 40, 3);
    const std::string path = (folder.path() / "codes.pgm").string();
    quillbox_test::write_pgm(picture, path);

    const auto planned = ok({"--json", "secrets", "import", "--qr", path, "--dry-run"}).json();
    EXPECT_EQ(planned["dry_run"], true);
    // Three entries: the single link gives one and the batch gives two, which shows that both
    // codes were read.
    ASSERT_EQ(planned["credentials"].size(), 3u);
    std::set<std::string> names;
    for (const auto& entry : planned["credentials"]) {
        names.insert(entry["name"].get<std::string>());
        // A planned entry carries no secret, not even in the JSON output.
        EXPECT_FALSE(entry.contains("secret"));
    }
    // The batch entry with issuer "Ex" is named Ex:two, while the entry with an empty issuer keeps
    // the bare account name.
    EXPECT_EQ(names, (std::set<std::string>{"one", "Ex:two", "three"}));
    // The dry run stored nothing: listing still reports an empty key on standard error.
    EXPECT_EQ(ok({"secrets", "list"}).err, "No credentials on this key\n");

    ok({"secrets", "import", "--qr", path});
    EXPECT_EQ(ok({"--json", "secrets", "list"}).json()["credentials"].size(), 3u);
    // 287082 is the 6-digit code the tests expect at time 59 for this secret, so the secret read
    // from the picture is the right one.
    EXPECT_EQ(code_at("Ex:two", 59), "287082");
    EXPECT_FALSE(printed(RFC_SECRET_BASE32));
}

TEST_F(ImportTest, EachEntryIsReportedAndFailuresSetTheStatus) {
    // The key starts with a credential named "taken", so the batch entry of that name has to clash
    // with it.
    plug({{"credentials", {{{"name", "taken"}, {"kind", "TOTP"}, {"secret", "3132"}}}}});
    const Result result = run({"secrets", "import"}, quillbox_test::migration_link({
                                                         {RFC_SECRET, "new", ""},
                                                         {RFC_SECRET, "taken", ""},
                                                         {RFC_SECRET, "strong", "", 3},
                                                         {RFC_SECRET, "", ""},
                                                     }) + "\n");
    // Status 1 because some entries failed, even though one of them was added.
    EXPECT_EQ(result.status, 1) << result;
    // Entries that cannot be imported are reported first; the results of adding follow in batch
    // order, so the clash with "taken" comes after "new".
    EXPECT_EQ(result.out,
              "Not importable: Entry 3 (strong): The key computes codes with SHA1 or SHA256 only, "
              "not with SHA512\n"
              "Not importable: An entry without issuer or account has no name\n"
              "Added the TOTP \"new\", SHA1, 6 digits\n"
              "Not added: TOTP \"taken\", SHA1, 6 digits: a credential with this name already "
              "exists\n");
    // Two credentials remain, the existing "taken" and the added "new"; the failed entries left
    // nothing behind.
    EXPECT_EQ(ok({"--json", "secrets", "list"}).json()["credentials"].size(), 2u);
}

// Names in a link are outside text: those that could act on the terminal or reorder what it
// shows are refused and never printed, and those too short for the key are refused as the
// window's form would.
TEST_F(ImportTest, NamesOfALinkNeverReachTheTerminalRaw) {
    plug();
    const std::string hostile =
        "X\xc2\x9b"
        "2J\xc2\x9b"
        "31mRED\xe2\x80\xae"
        "evil";
    const Result result =
        run({"secrets", "import", "--dry-run"},
            quillbox_test::migration_link({{RFC_SECRET, hostile, "", 4},  // MD5 as well
                                           {RFC_SECRET, "ab", ""},
                                           {RFC_SECRET, "fine", ""}}) +
                "\n");
    // The dry run still ends with status 1 because two entries were refused.
    EXPECT_EQ(result.status, 1) << result;
    // The refused name is identified only by its entry number and is never echoed, while the short
    // name "ab" is quoted.
    EXPECT_EQ(result.out,
              "Not importable: Entry 1: The name holds control characters\n"
              "Not importable: The name \"ab\" is too short\n"
              "Would add the TOTP \"fine\", SHA1, 6 digits\n");
    // escape_controls returning its input unchanged means the text held nothing to escape; this is
    // checked on both output streams.
    for (const std::string* output : {&result.out, &result.err})
        EXPECT_EQ(quillbox::escape_controls(*output, true), *output);
    // The JSON form of the dry run is checked in the same way, with only the entry whose name must
    // not be printed.
    const auto planned = run({"--json", "secrets", "import", "--dry-run"},
                             quillbox_test::migration_link({{RFC_SECRET, hostile, "", 4}}) + "\n");
    EXPECT_EQ(quillbox::escape_controls(planned.out, true), planned.out);
}

// A small picture tiled with a QR code keeps a decoder busy for minutes: the companion gives up
// at its time limit with a clear message.
TEST_F(ImportTest, APictureThatKeepsTheDecoderBusyIsGivenUpWithinTheBound) {
    plug();
    TempFolder folder;
    const std::string path = (folder.path() / "tiled.pgm").string();
    quillbox_test::write_pgm(
        quillbox_test::tiled_qr_picture(std::string("otpauth://totp/x?secret=") + RFC_SECRET_BASE32,
                                        4000, 2),
        path);
    // A dry run, so the failure can only come from reading the picture and not from the key.
    const Result result = run({"secrets", "import", "--qr", path, "--dry-run"});
    EXPECT_EQ(result.status, 1) << result;
    // The time limit is named in the message; the test reaches this line only if the companion
    // stops near that limit instead of after minutes.
    EXPECT_EQ(result.err,
              "quillbox: Gave up reading the picture after 5 s: it holds too many patterns that "
              "look like parts of QR codes\n");
    // Nothing reaches standard output, because no credential was read before the companion gave
    // up.
    EXPECT_EQ(result.out, "");
}

TEST_F(ImportTest, MistakesAreNamedAndTheLinkIsNeverAnArgument) {
    plug();
    TempFolder folder;
    // Four failing --qr inputs are set up: a blank picture, a picture whose code holds an https
    // link, a file that is not an image, and a path that does not exist.
    const std::string blank = (folder.path() / "blank.pgm").string();
    quillbox_test::write_pgm(quillbox_test::white_picture(200, 200), blank);
    const std::string other = (folder.path() / "other.pgm").string();
    quillbox_test::write_pgm(quillbox_test::qr_picture("https://example.com/"), other);
    const std::string broken = folder.write("broken.png", "not a picture", 0600);
    const std::string link = std::string("otpauth://totp/x?secret=") + RFC_SECRET_BASE32;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    // The link as a command argument is refused with status 2, unlike the others' 1. Only the
    // start of each message is compared, so the companion may add detail after it.
    const Case cases[] = {
        {{"secrets", "import", link}, "", 2, "quillbox: An otpauth link holds its secret"},
        {{"secrets", "import"},
         link + "&algorithm=SHA512\n",
         1,
         "quillbox: The key computes codes with SHA1 or SHA256 only, not with SHA512"},
        {{"secrets", "import"},
         link + "&period=60\n",
         1,
         "quillbox: The key computes TOTP codes for periods of 30 seconds only, not of 60 seconds"},
        {{"secrets", "import"},
         link + "&digits=7\n",
         1,
         "quillbox: The key gives codes of 6 or 8 digits only, not of 7 digits"},
        {{"secrets", "import"},
         std::string(RFC_SECRET_BASE32) + "\n",
         1,
         "quillbox: This is not an otpauth:// or otpauth-migration:// link"},
        {{"secrets", "import"}, "", 1, "quillbox: No otpauth link given"},
        {{"secrets", "import", "--qr", blank}, "", 1, "quillbox: No QR code found in " + blank},
        {{"secrets", "import", "--qr", other},
         "",
         1,
         "quillbox: The QR code in " + other + " holds no otpauth link"},
        {{"secrets", "import", "--qr", broken}, "", 1, "quillbox: Cannot read the image " + broken},
        {{"secrets", "import", "--qr", (folder.path() / "missing.png").string()},
         "",
         1,
         "quillbox: Cannot read the image"},
    };
    for (const auto& c : cases) {
        const Result result = run(c.args, c.input);
        EXPECT_EQ(result.status, c.status) << result;
        EXPECT_TRUE(result.err.starts_with(c.message)) << result;
    }
    // None of the cases stored anything, and the secret of the link given as an argument was not
    // repeated in any error.
    EXPECT_EQ(ok({"secrets", "list"}).err, "No credentials on this key\n");
    EXPECT_FALSE(printed(RFC_SECRET_BASE32));
}

}  // namespace
