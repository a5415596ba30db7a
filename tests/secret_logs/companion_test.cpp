// The companion at its highest verbosity, against the simulator daemon (itself verbose), through
// every command that takes or gives a secret: PINs, passwords and OTP secrets go in through the
// standard input or a file, as a script gives them, and codes and passwords come out where the
// user asked for them. No secret and no code may show up anywhere else: not on the standard
// error, not on the standard output of another command, not in the daemon's log and not in any
// file the runs leave behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_process.hpp"
#include "otpauth/batch_writer.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/util/base32.hpp"
#include "secret_search.hpp"

namespace {

using namespace secret_logs;
namespace fs = std::filesystem;

const std::string PASSWORDS_PIN = "73519826";
const std::string NEW_PASSWORDS_PIN = "40286157";
const std::string WRONG_PASSWORDS_PIN = "91827364";
const std::string FIDO2_PIN = "Qx7-fido-first";
const std::string NEW_FIDO2_PIN = "Wz4-fido-second";
const std::string WRONG_FIDO2_PIN = "Jk9-fido-wrong";
const std::string PASSWORD = "Tr0ub4dor&3-leak";
const std::string TOTP_SECRET_HEX = "8c3d5a9e17f04b26d1e8a3c7509b6f42e1d7a83c";
const std::string HOTP_SECRET_HEX = "5e0a92c4d7b1386f2a9ce05d41b7f836";
const std::string LINK_SECRET_HEX = "a7c3e19f02d84b6e5f1c39a8d07e42b6c91f5d3e";
const std::string BATCH_SECRET_HEX = "3f9b26d1e84c07a5b2e6913fc48d0a7e1b5c92d6";

// One run of the companion: what it printed, and which secret it was asked to show.
struct Outcome {
    std::string command;
    cli_test::Result result;
    std::string shown;  // the Secret::what it prints on purpose, or empty
};

class CompanionSecrets : public ::testing::Test {
  protected:
    CompanionSecrets() {
        std::string pattern = (fs::temp_directory_path() / "quillbox-secret-logs-XXXXXX").string();
        directory_ = mkdtemp(pattern.data());
        files_ = directory_ + "/files";
        fs::create_directory(files_);
        socket_ = directory_ + "/sim.sock";
        daemon_log_ = directory_ + "/daemon.log";
        std::ofstream(directory_ + "/scenario.json")
            << nlohmann::json{{"keys", {{{"id", "qb3"}, {"model", "QB3"}, {"touch", "given"}}}}}
                   .dump();
        daemon_ = std::make_unique<cli_test::BackgroundProcess>(
            QUILLBOX_SIM,
            std::vector<std::string>{"--socket", socket_, "--scenario",
                                     directory_ + "/scenario.json", "--verbose"},
            daemon_log_);
    }

    ~CompanionSecrets() override {
        daemon_.reset();
        fs::remove_all(directory_);
    }

    void SetUp() override {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(socket_) && quillbox({"list"}).result.status == 0)
                return;
            if (!daemon_->running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the simulator daemon did not start: " << cli_test::slurp(daemon_log_);
    }

    // `quillbox -vv ARGS` with `input` on its standard input and the test's folder as its
    // temporary folder, so that any file it writes is searched too.
    Outcome quillbox(std::vector<std::string> args, const std::string& input = "",
                     const std::string& shown = "") {
        const std::string input_file = directory_ + "/input";
        std::ofstream(input_file, std::ios::trunc) << input;
        std::string command;
        for (const auto& arg : args)
            command += (command.empty() ? "" : " ") + arg;
        args.insert(args.begin(), "-vv");
        Outcome run{command,
                    cli_test::run_process(QUILLBOX_CLI, args,
                                          {{"QUILLBOX_SIMULATOR", socket_}, {"TMPDIR", files_}},
                                          input_file),
                    shown};
        fs::remove(input_file);
        runs_.push_back(run);
        return run;
    }

    Outcome ok(const std::vector<std::string>& args, const std::string& input = "",
               const std::string& shown = "") {
        Outcome run = quillbox(args, input, shown);
        EXPECT_EQ(run.result.status, 0) << run.command << ": " << run.result.err;
        return run;
    }

    Outcome refused(const std::vector<std::string>& args, const std::string& input) {
        Outcome run = quillbox(args, input);
        EXPECT_NE(run.result.status, 0) << run.command << " succeeded";
        return run;
    }

    // Every run's output, the daemon's log and every file left in the temporary folder, searched
    // for every secret.
    void expect_no_secret_anywhere(const std::vector<Secret>& secrets) {
        // The companion did log the protocol traffic: the search looked at a full log.
        EXPECT_TRUE(std::any_of(runs_.begin(), runs_.end(), [](const Outcome& run) {
            return run.result.err.find("TRAFFIC") != std::string::npos;
        }));
        for (const Outcome& run : runs_) {
            for (const auto& found : found_in(run.result.err, secrets))
                ADD_FAILURE() << run.command << " wrote the " << found << " to stderr";
            for (const auto& found : found_in(run.result.out, secrets, run.shown))
                ADD_FAILURE() << run.command << " wrote the " << found << " to stdout";
        }
        daemon_.reset();  // flushed and closed
        for (const auto& found : found_in(cli_test::slurp(daemon_log_), secrets))
            ADD_FAILURE() << "the daemon's log holds the " << found;
        for (const auto& entry : fs::recursive_directory_iterator(files_))
            for (const auto& found : found_in(cli_test::slurp(entry.path()), secrets))
                ADD_FAILURE() << entry.path().filename() << " holds the " << found;
    }

    std::string secret_file(const std::string& base32) {
        const std::string path = directory_ + "/otp-secret";
        std::ofstream(path) << base32 << "\n";
        ::chmod(path.c_str(), 0600);
        return path;
    }

  private:
    std::string directory_;
    std::string files_;
    std::string socket_;
    std::string daemon_log_;
    std::unique_ptr<cli_test::BackgroundProcess> daemon_;
    std::vector<Outcome> runs_;
};

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST_F(CompanionSecrets, NoSecretOrCodeOutsideWhatTheUserAskedToSee) {
    const quillbox::Bytes totp_secret = quillbox::from_hex(TOTP_SECRET_HEX);
    const quillbox::Bytes hotp_secret = quillbox::from_hex(HOTP_SECRET_HEX);
    const std::string totp_base32 = quillbox::util::base32_encode(totp_secret);
    const std::string hotp_base32 = quillbox::util::base32_encode(hotp_secret);

    // Passwords PIN: set, refused, verified, changed.
    ok({"secrets", "set-pin"}, PASSWORDS_PIN + "\n");
    refused({"secrets", "verify-pin"}, WRONG_PASSWORDS_PIN + "\n");
    ok({"secrets", "verify-pin"}, PASSWORDS_PIN + "\n");
    refused({"secrets", "change-pin"}, WRONG_PASSWORDS_PIN + "\n" + NEW_PASSWORDS_PIN + "\n");
    ok({"secrets", "change-pin"}, PASSWORDS_PIN + "\n" + NEW_PASSWORDS_PIN + "\n");

    // Credentials: OTP secrets from the standard input and from a file, a password, PIN-protected.
    ok({"secrets", "add", "mail", "--totp", "--login", "alice", "--password-prompt",
        "--pin-protected"},
       totp_base32 + "\n" + NEW_PASSWORDS_PIN + "\n" + PASSWORD + "\n");
    ok({"secrets", "add", "bank", "--hotp", "--secret-file", secret_file(hotp_base32)});
    ok({"secrets", "add", "web", "--password-prompt"}, PASSWORD + "\n");
    ok({"secrets", "list", "--pin"}, NEW_PASSWORDS_PIN + "\n");
    ok({"secrets", "get", "mail"}, NEW_PASSWORDS_PIN + "\n");
    const Outcome password = ok({"secrets", "get", "web", "--show-password"}, "", "password");
    EXPECT_NE(password.result.out.find(PASSWORD), std::string::npos) << password.result.out;
    ok({"--json", "secrets", "get", "web", "--show-password"}, "", "password");
    const Outcome totp = ok({"secrets", "code", "mail", "--time", "1111111109"},
                            NEW_PASSWORDS_PIN + "\n", "TOTP code");
    const Outcome hotp = ok({"secrets", "code", "bank"}, "", "HOTP code");
    const Outcome hotp_json = ok({"--json", "secrets", "code", "bank"}, "", "second HOTP code");
    ok({"secrets", "delete", "mail", "--yes"}, NEW_PASSWORDS_PIN + "\n");

    // Credentials from links: one link, a batch (shown first, then added) and links the key
    // cannot store or that are no links at all.
    const quillbox::Bytes link_secret = quillbox::from_hex(LINK_SECRET_HEX);
    const quillbox::Bytes batch_secret = quillbox::from_hex(BATCH_SECRET_HEX);
    const std::string link = "otpauth://totp/Example:ann?issuer=Example&secret=" +
                             quillbox::util::base32_encode(link_secret);
    const std::string batch = quillbox_test::migration_link(
        {{std::string(batch_secret.begin(), batch_secret.end()), "bob", "Mail"},
         {std::string(batch_secret.begin(), batch_secret.end()), "old", "", 3}});
    ok({"secrets", "import"}, link + "\n" + NEW_PASSWORDS_PIN + "\n");
    // The batch holds an entry the key cannot store: even the dry run ends with a failure.
    refused({"secrets", "import", "--dry-run"}, batch + "\n");
    refused({"--json", "secrets", "import", "--dry-run"}, batch + "\n");
    refused({"secrets", "import"}, batch + "\n" + NEW_PASSWORDS_PIN + "\n");
    refused({"secrets", "import"}, link + "&algorithm=SHA512\n");
    refused({"secrets", "import"}, link.substr(2) + "\n");

    // FIDO2 PIN: set, refused, changed.
    ok({"fido2", "set-pin"}, FIDO2_PIN + "\n");
    refused({"fido2", "change-pin"}, WRONG_FIDO2_PIN + "\n" + NEW_FIDO2_PIN + "\n");
    ok({"fido2", "change-pin"}, FIDO2_PIN + "\n" + NEW_FIDO2_PIN + "\n");
    ok({"fido2", "info"});

    const std::string totp_code = first_line(totp.result.out);
    const std::string hotp_code = first_line(hotp.result.out);
    const std::string second_hotp_code =
        nlohmann::json::parse(hotp_json.result.out, nullptr, false).value("code", "");
    ASSERT_EQ(totp_code.size(), 6u) << totp.result.out;
    ASSERT_EQ(hotp_code.size(), 6u) << hotp.result.out;
    ASSERT_EQ(second_hotp_code.size(), 6u) << hotp_json.result.out;

    expect_no_secret_anywhere({
        text_secret("Passwords PIN", PASSWORDS_PIN),
        text_secret("new Passwords PIN", NEW_PASSWORDS_PIN),
        text_secret("wrong Passwords PIN", WRONG_PASSWORDS_PIN),
        text_secret("FIDO2 PIN", FIDO2_PIN),
        text_secret("new FIDO2 PIN", NEW_FIDO2_PIN),
        text_secret("wrong FIDO2 PIN", WRONG_FIDO2_PIN),
        text_secret("password", PASSWORD),
        {"TOTP secret", totp_secret},
        {"HOTP secret", hotp_secret},
        {"linked TOTP secret", link_secret},
        {"batch's secret", batch_secret},
        text_secret("otpauth link", link),
        text_secret("otpauth-migration link", batch),
        text_secret("TOTP code", totp_code),
        text_secret("HOTP code", hotp_code),
        text_secret("second HOTP code", second_hotp_code),
    });
}

}  // namespace
