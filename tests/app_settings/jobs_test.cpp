// The Settings jobs against virtual keys, driven through the tab: PIN changes of both apps, both
// resets with their touch and the FIDO2 ten-second rule, the texts of success and failure, and
// the end of every job (one result, the busy mark released), also when it fails.
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillboxapp/settings_tab/jobs.hpp"
#include "quillboxapp/settings_tab/worker.hpp"
#include "settings_fixture.hpp"

using namespace settings_test;
using namespace std::chrono_literals;

namespace {

// Counts a worker's result signal on the window's thread.
class ResultCounter : public QObject {
  public:
    template <class Signal>
    ResultCounter(quillboxapp::SettingsTab& tab, Signal signal) {
        connect(static_cast<quillboxapp::SettingsWorker*>(tab.worker()), signal, this,
                [this] { ++count; });
    }
    int count = 0;
};

void fill_pin_form(SettingsFixture& f, const QString& current, const QString& pin) {
    if (!current.isEmpty()) {
        auto* field = f.widget<QLineEdit>("current_password");
        QVERIFY(QTest::qWaitFor([&] { return field->isEnabled(); }, 10000));
        f.type("current_password", current);
    }
    f.type("new_password", pin);
    f.type("repeat_password", pin);
    QVERIFY(f.widget<QPushButton>("btn_save")->isEnabled());
    // What the field check posted while typing is not what the job says.
    f.recorder.clear();
}

quillbox::qb3::SelectResponse passwords_select(SettingsFixture& f) {
    auto device = f.record->open();
    return quillbox::qb3::SecretsApp(*device).select();
}

bool passwords_pin_is(SettingsFixture& f, const std::string& pin) {
    auto device = f.record->open();
    try {
        quillbox::qb3::SecretsApp(*device).verify_pin_raw(quillbox::SecureBytes(pin));
        return true;
    } catch (const quillbox::qb3::SecretsAppException&) {
        return false;
    }
}

}  // namespace

class JobsTest : public QObject {
    Q_OBJECT
  private slots:
    void sets_a_first_fido2_pin_that_libfido2_then_accepts() {
        SettingsFixture f(qb3_key());
        ResultCounter ended(f.tab, &quillboxapp::SettingsWorker::change_pw_fido);
        f.click(State::FidoPin);
        QVERIFY(f.settle());
        fill_pin_form(f, {}, QStringLiteral("4711-first"));
        f.press("btn_save");
        for (const char* field : {"current_password", "new_password", "repeat_password"})
            QVERIFY(f.widget<QLineEdit>(field)->text().isEmpty());
        QVERIFY(f.settle());
        QCOMPARE(ended.count, 1);
        QCOMPARE(f.recorder.messages(), QStringList{"FIDO2 PIN changed!"});
        QVERIFY(f.recorder.errors.isEmpty());
        QVERIFY(f.libfido2_accepts("4711-first"));
        QVERIFY(!f.libfido2_accepts("4711-other"));
        // The job's end asked for the status again: the form now wants the PIN just set.
        QVERIFY(f.widget<QLineEdit>("current_password")->isEnabled());
    }

    void changes_the_fido2_pin_and_reports_a_wrong_one() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}));
        ResultCounter ended(f.tab, &quillboxapp::SettingsWorker::change_pw_fido);
        f.click(State::FidoPin);
        fill_pin_form(f, QStringLiteral("654321"), QStringLiteral("abcdef"));
        f.press("btn_save");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.errors,
                 QStringList{"SaveFidoPinJob - fido2 change_pin failed: CTAP error: 0x31 - "
                             "CTAP2_ERR_PIN_INVALID"});
        // Nothing claims success before the key has confirmed it.
        QVERIFY(f.recorder.messages().isEmpty());
        QCOMPARE(ended.count, 1);
        QVERIFY(f.recorder.idle());

        f.recorder.clear();
        fill_pin_form(f, QStringLiteral("123456"), QStringLiteral("abcdef"));
        f.press("btn_save");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.messages(), QStringList{"done - please use new pin to verify key"});
        QVERIFY(f.recorder.errors.isEmpty());
        QCOMPARE(ended.count, 2);
        QVERIFY(f.libfido2_accepts("abcdef"));
        QVERIFY(!f.libfido2_accepts("123456"));
    }

    // The form counts characters and has no upper bound; a PIN the key could not hold is
    // refused by the client before anything reaches the key, and nothing claims success.
    void a_fido2_pin_too_long_for_the_key_is_refused() {
        SettingsFixture f(qb3_key());
        ResultCounter ended(f.tab, &quillboxapp::SettingsWorker::change_pw_fido);
        f.click(State::FidoPin);
        QVERIFY(f.settle());
        const QString pin(32, QChar(0x00e4));  // 32 characters, 64 bytes of UTF-8; pasted
        f.widget<QLineEdit>("new_password")->setText(pin);
        f.widget<QLineEdit>("repeat_password")->setText(pin);
        QVERIFY(f.widget<QPushButton>("btn_save")->isEnabled());
        f.recorder.clear();
        f.press("btn_save");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.errors.size(), 1);
        QVERIFY2(f.recorder.errors.first().startsWith(
                     "SaveFidoPinJob - fido2 change_pin failed: The new PIN must not be longer"),
                 qPrintable(f.recorder.errors.first()));
        QVERIFY(f.recorder.messages().isEmpty());
        QCOMPARE(ended.count, 1);
        QVERIFY(!f.widget<QLineEdit>("current_password")->isEnabled());
    }

    void sets_and_changes_the_passwords_pin_under_a_touch() {
        SettingsFixture f(qb3_key());
        ResultCounter ended(f.tab, &quillboxapp::SettingsWorker::change_pw_passwords);
        f.click(State::PasswordsPin);
        QVERIFY(f.settle());
        QVERIFY(!f.widget<QLineEdit>("current_password")->isEnabled());
        fill_pin_form(f, {}, QStringLiteral("pw-1234"));
        f.press("btn_save");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.messages(), QStringList{"Passwords PIN changed!"});
        QCOMPARE(f.recorder.touch_starts, 1);
        QCOMPARE(f.recorder.touch_stops, 1);
        QVERIFY(passwords_pin_is(f, "pw-1234"));

        // A wrong current PIN: the key refuses, the text has no job name and no success follows.
        f.recorder.clear();
        fill_pin_form(f, QStringLiteral("pw-0000"), QStringLiteral("pw-5678"));
        f.press("btn_save");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.errors.size(), 1);
        QVERIFY2(f.recorder.errors.first().startsWith(
                     "PIN validation failed: SecretsAppException(code="),
                 qPrintable(f.recorder.errors.first()));
        QVERIFY(f.recorder.messages().isEmpty());
        QCOMPARE(ended.count, 2);

        f.recorder.clear();
        fill_pin_form(f, QStringLiteral("pw-1234"), QStringLiteral("pw-5678"));
        f.press("btn_save");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.messages(), QStringList{"Passwords PIN changed!"});
        QVERIFY(passwords_pin_is(f, "pw-5678"));
        QCOMPARE(f.recorder.touch_starts, f.recorder.touch_stops);
    }

    // A counter of 0 still means a PIN is set: the current PIN is asked for and ChangePIN sent,
    // which a blocked key refuses.
    void a_blocked_passwords_pin_counts_as_set() {
        SettingsFixture f(qb3_key({}, {{"pin", "pw-1234"}, {"pin_counter", 0}}));
        f.click(State::PasswordsPin);
        fill_pin_form(f, QStringLiteral("pw-1234"), QStringLiteral("pw-5678"));
        f.press("btn_save");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.errors.size(), 1);
        QVERIFY(f.recorder.errors.first().startsWith("PIN validation failed: "));
        QCOMPARE(passwords_select(f).pin_attempt_counter, std::optional<std::uint64_t>(0));
    }

    void resets_fido2_soon_after_plugging_with_a_touch() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}));
        ResultCounter ended(f.tab, &quillboxapp::SettingsWorker::reset_fido);
        f.click(State::FidoReset);
        QVERIFY(f.settle());
        f.press("btn_reset");
        // The page goes back to the overview at once; its status is read after the reset.
        QCOMPARE(f.tab.active_state(), std::optional<State>(State::Fido));
        QVERIFY(f.settle());
        QCOMPARE(ended.count, 1);
        QCOMPARE(f.recorder.messages(), QStringList{"FIDO2 function reset successfully!"});
        QCOMPARE(f.recorder.touch_starts, 1);
        QCOMPARE(f.recorder.touch_stops, 1);
        QCOMPARE(f.rows().mid(0, 2), (QStringList{"PIN set: no", "PIN retries: n/a"}));
    }

    void refuses_a_fido2_reset_ten_seconds_after_plugging() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}));
        f.key.set_power_up_age(11s);
        f.click(State::FidoReset);
        QVERIFY(f.settle());
        f.recorder.clear();
        f.press("btn_reset");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.posts,
                 QStringList{"error: Device connected for more than 10 sec. Re-plugging for "
                             "reset!"});
        QCOMPARE(f.rows().mid(0, 2), (QStringList{"PIN set: yes", "PIN retries: 8"}));
        QVERIFY(f.libfido2_accepts("123456"));
    }

    void reports_a_fido2_reset_without_touch() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}));
        f.key.set_touch(quillbox::sim::TouchPolicy::refused());
        f.click(State::FidoReset);
        QVERIFY(f.settle());
        f.press("btn_reset");
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.errors.size(), 1);
        QVERIFY2(
            f.recorder.errors.first().startsWith("ResetFido - fido2 reset failed: CTAP error: 0x"),
            qPrintable(f.recorder.errors.first()));
        QVERIFY(f.recorder.messages().isEmpty());
    }

    void resets_passwords_under_a_touch() {
        SettingsFixture f(qb3_key(
            {}, {{"pin", "pw-1234"}, {"credentials", {{{"name", "mail"}, {"login", "me"}}}}}));
        ResultCounter ended(f.tab, &quillboxapp::SettingsWorker::reset_passwords);
        f.click(State::PasswordsReset);
        QVERIFY(f.settle());
        f.press("btn_reset");
        QVERIFY(f.settle());
        QCOMPARE(ended.count, 1);
        QCOMPARE(f.recorder.messages(), QStringList{"PASSWORDS function reset successfully!"});
        QCOMPARE(f.recorder.touch_starts, 1);
        QCOMPARE(f.recorder.touch_stops, 1);
        QCOMPARE(f.rows().mid(0, 2), (QStringList{"PIN set: no", "PIN retries: None"}));
        auto device = f.record->open();
        QVERIFY(quillbox::qb3::SecretsApp(*device).list_with_properties().empty());
    }

    // A Passkey has no secrets app: its Passwords jobs end without a result and without sending
    // it anything.
    void passwords_jobs_end_without_a_result_on_a_passkey() {
        SettingsFixture f(qbpk_key());
        ResultCounter status(f.tab, &quillboxapp::SettingsWorker::info_passwords);
        ResultCounter changed(f.tab, &quillboxapp::SettingsWorker::change_pw_passwords);
        ResultCounter reset(f.tab, &quillboxapp::SettingsWorker::reset_passwords);
        emit f.tab.trigger_passwords_status(f.record);
        emit f.tab.trigger_passwords_change_pw(f.record, "1234", "5678");
        emit f.tab.trigger_passwords_reset(f.record);
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.busy_starts, 3);
        QCOMPARE(status.count + changed.count + reset.count, 0);
        QCOMPARE(f.recorder.touch_starts, 0);
        QVERIFY(f.recorder.posts.isEmpty());
    }
};

// Jobs that fail before their end: the busy mark is released and each ends once.
class FailedJobsTest : public QObject {
    Q_OBJECT
  private slots:
    // A key that left ends each job with a status message naming the job; no error dialog.
    void a_vanished_key_releases_the_busy_mark() {
        apptest::FailureRecorder failures;
        SettingsFixture f(qb3_key());
        const int started_before = f.recorder.busy_starts;
        ResultCounter status(f.tab, &quillboxapp::SettingsWorker::status_fido);
        f.key.unplug();
        f.click(State::Fido);
        f.click(State::Passwords);
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.busy_starts, started_before + 2);
        QCOMPARE(f.recorder.busy_ends, f.recorder.busy_starts);
        QCOMPARE(failures.count(), 0);
        QCOMPARE(f.recorder.errors,
                 (QStringList{"CheckFidoPinStatus - The key was removed: " + f.open_failure(),
                              "CheckPasswordsInfo - The key was removed: " + f.open_failure()}));
        QCOMPARE(status.count, 0);
        QVERIFY(f.rows().isEmpty());

        // A PIN job whose key vanishes while it reads the PIN state ends once, says so, claims
        // nothing and releases the busy mark.
        failures.clear();
        f.key.plug();
        f.record = f.find_record();
        f.tab.refresh(f.record, true);
        QVERIFY(f.settle());
        f.recorder.clear();
        const int started = f.recorder.busy_starts;
        ResultCounter changed(f.tab, &quillboxapp::SettingsWorker::change_pw_fido);
        f.key.inject_fault(quillbox::sim::Fault::of(quillbox::sim::Fault::Kind::DropLink));
        emit f.tab.trigger_fido_change_pw(f.record, QString(), "4711");
        QVERIFY(f.settle());
        QCOMPARE(failures.count(), 0);
        QCOMPARE(f.recorder.errors,
                 QStringList{"SaveFidoPinJob - The key was removed: The HID device is gone"});
        QVERIFY(f.recorder.messages().isEmpty());
        QCOMPARE(changed.count, 0);
        QCOMPARE(f.recorder.busy_starts, started + 1);
        QVERIFY(f.recorder.idle());
    }

    // Run directly, each job emits its end exactly once, also after it showed a failure.
    void each_job_ends_once_also_after_a_failure() {
        SettingsFixture f(qb3_key({{"pin", "123456"}}, {{"pin", "pw-1234"}}));
        f.key.set_power_up_age(11s);
        quillboxapp::CommonUi ui;
        QStringList errors;
        connect(ui.info, &quillboxapp::InfoUi::job_error, this,
                [&](const QString& text) { errors << text; });
        const auto pin = [](const char* text) { return quillbox::SecureBytes(text); };
        std::vector<std::unique_ptr<quillboxapp::Job>> jobs;
        jobs.push_back(std::make_unique<quillboxapp::CheckFidoPinStatus>(ui, f.record));
        jobs.push_back(std::make_unique<quillboxapp::CheckPasswordsInfo>(ui, f.record));
        jobs.push_back(std::make_unique<quillboxapp::SaveFidoPinJob>(ui, f.record, pin("000000"),
                                                                     pin("abcdef")));
        jobs.push_back(std::make_unique<quillboxapp::SavePasswordsPinJob>(
            ui, f.record, pin("pw-0000"), pin("pw-5678")));
        jobs.push_back(std::make_unique<quillboxapp::ResetFido>(ui, f.record));
        jobs.push_back(std::make_unique<quillboxapp::ResetPasswords>(ui, f.record));
        for (auto& job : jobs) {
            int ends = 0;
            connect(job.get(), &quillboxapp::Job::finished, this, [&] { ++ends; });
            job->run();
            QCOMPARE(ends, 1);
            QVERIFY(job->is_finished());
        }
        QCOMPARE(errors.size(), 3);
    }

    // A record of a key in its bootloader is refused before anything is sent, and the text does
    // not read the UUID, which such a key cannot tell.
    void a_bootloader_record_is_refused_without_its_uuid() {
        apptest::FailureRecorder failures;
        SettingsFixture f(qb3_key());
        const QString uuid = QString::fromStdString(f.record->read_uuid()->to_string());
        f.record->open()->admin().reboot(quillbox::cantrel::BootMode::BOOTROM);
        quillboxapp::DeviceDataPtr bootloader;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& data : quillboxapp::DeviceData::list())
                    if (data->is_bootloader())
                        bootloader = data;
                return bootloader != nullptr;
            },
            5000));
        emit f.tab.trigger_fido_status(bootloader);
        emit f.tab.trigger_fido_change_pw(bootloader, QString(), "4711");
        emit f.tab.trigger_fido_reset(bootloader);
        QVERIFY(f.settle());
        QCOMPARE(f.recorder.busy_starts, 3);
        QCOMPARE(f.recorder.busy_ends, 3);
        QStringList texts = failures.messages() + f.recorder.errors;
        QCOMPARE(texts.size(), 3);
        for (const QString& text : texts) {
            QVERIFY2(text.contains("is in its bootloader and cannot answer"), qPrintable(text));
            QVERIFY(!text.contains(uuid));
        }
    }
};

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    quillboxapp::InitLogging logging;
    apptest::log_file() = logging.log_file();
    JobsTest jobs;
    FailedJobsTest failed;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&jobs, argc, argv) | QTest::qExec(&failed, argc, argv);
}

#include "jobs_test.moc"
