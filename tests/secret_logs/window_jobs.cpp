// The window's jobs that take or give a secret, each on its worker's thread against an in-process
// virtual key, under the window's own logging at its most detailed level (a log file, and a copy
// on the standard output as QBAPP_LOG asks), with the process's standard output and error caught
// in files. No PIN, password, OTP secret or code may reach those files or a text the window shows
// in its status area. The test's own results go to the standard output the program started with.
#include <fcntl.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app_settings/settings_fixture.hpp"
#include "quillbox/logging.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"
#include "secret_search.hpp"
#include "support/app_test.hpp"
#include "support/worker_rig.hpp"

using namespace quillboxapp;
using namespace secretstest;
using namespace secret_logs;
using nlohmann::json;

namespace {

const std::string PASSWORDS_PIN = "73519826";
const std::string NEW_PASSWORDS_PIN = "40286157";
const std::string WRONG_PASSWORDS_PIN = "91827364";
// A Passwords PIN of its own for the Settings tab's key, distinct from the one the passwords jobs
// choose, so a hit in the search names which job wrote it.
const std::string SETTINGS_PASSWORDS_PIN = "pw-6615-0447";
const std::string FIDO2_PIN = "Qx7-fido-first";
const std::string NEW_FIDO2_PIN = "Wz4-fido-second";
const std::string WRONG_FIDO2_PIN = "Jk9-fido-wrong";
const std::string PASSWORD = "Tr0ub4dor&3-leak";
const std::string NEW_PASSWORD = "c0rrect-h0rse-leak";
// These hex strings become bytes through from_hex both where the key receives them and in the
// final search, so the search looks for exactly those bytes in each spelling it knows: as text, as
// hex and as Base32.
const char* const TOTP_SECRET_HEX = "8cd26403d5bbf607b91cc5dc5a4862fc32304a6b";
const char* const HOTP_SECRET_HEX = "5e6b45ecc07b7a3aa1c47bba3b3204ec";
const char* const NEW_TOTP_SECRET_HEX = "1771354907433c6338e7db62db53bda74181ebd9";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

quillbox::SecureBytes secure(const std::string& text) {
    return quillbox::SecureBytes(text);
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string and so
// yields no finding.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends the process's standard output and error to files until destroyed.
class CaughtStreams {
  public:
    // Both C streams are flushed before the descriptors are swapped, so text buffered earlier
    // reaches the real output, not the caught files. The dup'd originals are kept to restore later
    // and to hand out through original_out.
    explicit CaughtStreams(const std::string& directory)
        : out_(directory + "/stdout"), err_(directory + "/stderr") {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        redirect(out_, 1);
        redirect(err_, 2);
    }
    // Flushing again pushes everything written during the tests into the files before descriptors
    // 1 and 2 point back at the originals.
    ~CaughtStreams() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
    }
    // Copying is disabled because two copies would both restore and close the same saved
    // descriptors.
    CaughtStreams(const CaughtStreams&) = delete;
    CaughtStreams& operator=(const CaughtStreams&) = delete;

    // The standard output the program started with.
    int original_out() const { return saved_out_; }

  private:
    // Opens the file owner-only and truncated, points target at it, then closes the extra
    // descriptor; target alone keeps the file open.
    static void redirect(const std::string& path, int target) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, target);
        ::close(fd);
    }

    std::string out_;
    std::string err_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// Types the new PIN twice, and fills the current-PIN field only when current is non-empty, after
// waiting up to ten seconds for that field to be enabled. It ends by checking that the save button
// is enabled, so a form the page will not accept fails here rather than at the press.
void fill_pin_form(settings_test::SettingsFixture& f, const QString& current, const QString& pin) {
    if (!current.isEmpty()) {
        auto* field = f.widget<QLineEdit>("current_password");
        QVERIFY(QTest::qWaitFor([&] { return field->isEnabled(); }, 10000));
        f.type("current_password", current);
    }
    f.type("new_password", pin);
    f.type("repeat_password", pin);
    QVERIFY(f.widget<QPushButton>("btn_save")->isEnabled());
}

// Where everything the program writes ends up.
std::string& output_directory() {
    // A function-local static: main sets it before any test runs, and cleanupTestCase walks it at
    // the end.
    static std::string path;
    return path;
}

// Only the id, the name's bytes, and the protection flag are set; callers fill in the OTP kind,
// login and password.
Credential named(const char* name, bool is_protected = false) {
    Credential c;
    c.id = quillbox::to_bytes(name);
    c.is_protected = is_protected;
    return c;
}

}  // namespace

class WindowJobs : public QObject {
    Q_OBJECT
  private slots:
    // Lowers the threshold to Traffic before any job runs, so the log records protocol traffic;
    // cleanupTestCase looks for TRAFFIC to prove the search covered such a log.
    void initTestCase() { quillbox::logging::set_threshold(quillbox::logging::Level::Traffic); }

    // Passwords: a first PIN chosen, a wrong one refused, credentials with OTP secrets and
    // passwords added, read, edited and deleted, codes computed.
    void passwords_jobs() {
        SimKey key(json{{"credentials", json::array()}});
        WorkerRig rig;
        int ends = 0;
        // Each call waits for one more finished job: ends counts the jobs posted, so the third
        // call waits for the third completion. Skipping a call after a post would leave every
        // later wait one short.
        const auto sent = [&] { return rig.wait_idle(++ends, 10000); };

        Credential mail = named("mail", true);
        mail.otp = OtpKind::TOTP;
        mail.login = quillbox::to_bytes("alice");
        mail.password = secure(PASSWORD);
        const quillbox::SecureBytes totp_secret(quillbox::from_hex(TOTP_SECRET_HEX));
        // mail is PIN-protected, so adding it raises the PIN dialog on an empty virtual key;
        // answering it with PASSWORDS_PIN gives the key its first Passwords PIN.
        rig.post([&](SecretsWorker& w) { w.add_credential(key.record(), mail, totp_secret); });
        answer_pin(wait_for_pin_dialog(), q(PASSWORDS_PIN));
        QVERIFY(sent());
        QVERIFY(rig.added.has_value());

        Credential bank = named("bank");
        bank.otp = OtpKind::HOTP;
        const quillbox::SecureBytes hotp_secret(quillbox::from_hex(HOTP_SECRET_HEX));
        // bank is not protected, so no dialog is answered here; its HOTP code becomes the first
        // code searched for.
        rig.post([&](SecretsWorker& w) { w.add_credential(key.record(), bank, hotp_secret); });
        QVERIFY(sent());
        rig.post([&](SecretsWorker& w) { w.generate_otp(key.record(), bank); });
        QVERIFY(sent());
        QVERIFY(rig.otp.has_value());
        codes_.push_back(secure_text_of(rig.otp->otp).toStdString());

        // The PIN asked again: first a wrong one, then the right one.
        rig.cache().clear();
        rig.post([&](SecretsWorker& w) { w.get_credential(key.record(), mail); });
        answer_pin(wait_for_pin_dialog(), q(WRONG_PASSWORDS_PIN));
        QVERIFY(sent());
        QVERIFY(!rig.received.has_value());
        rig.post([&](SecretsWorker& w) { w.get_credential(key.record(), mail); });
        answer_pin(wait_for_pin_dialog(), q(PASSWORDS_PIN));
        QVERIFY(sent());
        QVERIFY(rig.received.has_value() && rig.received->password.has_value());
        QCOMPARE(secure_text_of(*rig.received->password), q(PASSWORD));

        // otp is reset before each code, so has_value proves this job produced it and not an
        // earlier one.
        rig.otp.reset();
        rig.post([&](SecretsWorker& w) { w.generate_otp(key.record(), mail); });
        QVERIFY(sent());
        QVERIFY(rig.otp.has_value());
        codes_.push_back(secure_text_of(rig.otp->otp).toStdString());

        // The edit swaps in a new TOTP secret and password while passing "mail" as the id to look
        // up; the code generated afterwards comes from the new secret.
        Credential edited = mail;
        edited.new_secret = true;
        edited.password = secure(NEW_PASSWORD);
        const quillbox::SecureBytes new_secret(quillbox::from_hex(NEW_TOTP_SECRET_HEX));
        rig.post([&](SecretsWorker& w) {
            w.edit_credential(key.record(), edited, new_secret, quillbox::to_bytes("mail"));
        });
        QVERIFY(sent());
        QVERIFY(rig.edited.has_value());
        rig.otp.reset();
        rig.post([&](SecretsWorker& w) { w.generate_otp(key.record(), edited); });
        QVERIFY(sent());
        QVERIFY(rig.otp.has_value());
        codes_.push_back(secure_text_of(rig.otp->otp).toStdString());

        rig.post([&](SecretsWorker& w) { w.refresh_credentials(key.record(), true); });
        QVERIFY(sent());
        rig.post([&](SecretsWorker& w) { w.delete_credential(key.record(), edited); });
        QVERIFY(sent());
        QVERIFY(rig.deleted.has_value());

        // The info and error texts the status area would show are kept, so cleanupTestCase can
        // search them alongside the files.
        status_texts_ << rig.status.infos << rig.status.errors;
    }

    // Settings: both PINs set and changed, a wrong current PIN refused.
    void settings_jobs() {
        // A separate fixture with its own QB3 key; each press is followed by settle before the
        // form is filled again.
        settings_test::SettingsFixture f(settings_test::qb3_key());
        f.click(State::FidoPin);
        QVERIFY(f.settle());
        fill_pin_form(f, {}, q(FIDO2_PIN));
        f.press("btn_save");
        QVERIFY(f.settle());
        fill_pin_form(f, q(WRONG_FIDO2_PIN), q(NEW_FIDO2_PIN));
        f.press("btn_save");
        QVERIFY(f.settle());
        fill_pin_form(f, q(FIDO2_PIN), q(NEW_FIDO2_PIN));
        f.press("btn_save");
        QVERIFY(f.settle());
        // libfido2 must accept the new PIN, so the final change really reached the key.
        QVERIFY(f.libfido2_accepts(NEW_FIDO2_PIN));

        f.click(State::PasswordsPin);
        QVERIFY(f.settle());
        fill_pin_form(f, {}, q(SETTINGS_PASSWORDS_PIN));
        f.press("btn_save");
        QVERIFY(f.settle());
        fill_pin_form(f, q(WRONG_PASSWORDS_PIN), q(NEW_PASSWORDS_PIN));
        f.press("btn_save");
        QVERIFY(f.settle());
        fill_pin_form(f, q(SETTINGS_PASSWORDS_PIN), q(NEW_PASSWORDS_PIN));
        f.press("btn_save");
        QVERIFY(f.settle());
        // Only the two wrong-current-PIN attempts may fail; any other failure changes this count.
        QCOMPARE(f.recorder.errors.size(), 2);  // the two wrong current PINs

        status_texts_ << f.recorder.posts;
    }

    // The log and both C streams are flushed so the files hold everything before they are read.
    // Three codes are expected: bank's HOTP code and mail's TOTP code before and after the edit.
    void cleanupTestCase() {
        quillbox::logging::flush();
        std::fflush(stdout);
        std::fflush(stderr);
        QCOMPARE(codes_.size(), 3u);

        std::vector<Secret> secrets = {
            text_secret("Passwords PIN", PASSWORDS_PIN),
            text_secret("new Passwords PIN", NEW_PASSWORDS_PIN),
            text_secret("wrong Passwords PIN", WRONG_PASSWORDS_PIN),
            text_secret("Passwords PIN of the Settings tab", SETTINGS_PASSWORDS_PIN),
            text_secret("FIDO2 PIN", FIDO2_PIN),
            text_secret("new FIDO2 PIN", NEW_FIDO2_PIN),
            text_secret("wrong FIDO2 PIN", WRONG_FIDO2_PIN),
            text_secret("password", PASSWORD),
            text_secret("new password", NEW_PASSWORD),
            {"TOTP secret", quillbox::from_hex(TOTP_SECRET_HEX)},
            {"HOTP secret", quillbox::from_hex(HOTP_SECRET_HEX)},
            {"new TOTP secret", quillbox::from_hex(NEW_TOTP_SECRET_HEX)},
        };
        // Codes are numbered from 1 in the order they were generated, so "code 2" is mail's first
        // TOTP code.
        for (std::size_t i = 0; i < codes_.size(); ++i)
            secrets.push_back(text_secret("code " + std::to_string(i + 1), codes_[i]));

        // The log file, the caught standard output and error, and anything else written there.
        std::vector<std::pair<std::string, std::string>> places = {
            {"the status area", status_texts_.join(QLatin1Char('\n')).toStdString()}};
        bool log_seen = false;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(output_directory())) {
            // Folders and other non-regular entries are skipped; every regular file under the
            // output folder is searched, whatever its name.
            if (!entry.is_regular_file())
                continue;
            places.emplace_back(entry.path().filename().string(), slurp(entry.path()));
            const std::string& text = places.back().second;
            // A file counts as the log only if it ends in .log and holds both "otpapp" and
            // "TRAFFIC"; log_seen stays true once any file qualifies.
            log_seen = log_seen || (entry.path().extension() == ".log" &&
                                    text.find("otpapp") != std::string::npos &&
                                    text.find("TRAFFIC") != std::string::npos);
        }
        // The search looked at a real log of these jobs, at its most detailed level.
        QVERIFY(log_seen);
        QStringList leaks;
        // found_in gets no allowed secret here, so no place may hold any PIN, password, OTP secret
        // or code.
        for (const auto& [place, text] : places)
            for (const auto& found : found_in(text, secrets))
                leaks << q(place + " holds the " + found);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }

  private:
    std::vector<std::string> codes_;
    QStringList status_texts_;
};

int main(int argc, char** argv) {
    // QTemporaryDir removes the folder when main returns; the program gives 2 when the folder
    // cannot be created.
    QTemporaryDir directory;
    if (!directory.isValid())
        return 2;
    output_directory() = directory.path().toStdString();
    // The log file goes to the temporary folder, and its console copy to the standard output.
    ::setenv("TMPDIR", output_directory().c_str(), 1);
    ::setenv("QBAPP_LOG", "1", 1);
    // The streams are caught before the application and logging start, so all they print to stdout
    // or stderr lands in the searched files.
    CaughtStreams streams(output_directory());
    quillboxapp::Application app(argc, argv);
    quillboxapp::InitLogging logging;
    apptest::log_file() = logging.log_file();
    // The extra -o sends QTest's own results, as plain text, to the saved original stdout through
    // /dev/fd, keeping them out of the caught files.
    QStringList arguments = app.arguments();
    arguments << QStringLiteral("-o")
              << QStringLiteral("/dev/fd/%1,txt").arg(streams.original_out());
    WindowJobs test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, arguments);
}
#include "window_jobs.moc"
