// The status line, the progress bar and the confirmation box.
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>

#include "quillboxapp/information_box.hpp"
#include "quillboxapp/progress_box.hpp"
#include "quillboxapp/prompt_box.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"

using namespace quillboxapp;

namespace {

using Steps = QList<QPair<qint64, qint64>>;

// Lets a timer that was checked for its real interval fire soon.
void fire_soon(QTimer& timer) {
    timer.setInterval(5);
    timer.start();
}

// The widgets live inside frame, and InfoBox gets pointers to them. Declaring them in this order
// builds every widget before box, and destroys box first.
struct StatusWidgets {
    QWidget frame;
    QLabel icon{&frame};
    QLabel status{&frame};
    QLabel device{&frame};
    QPushButton pin{&frame};
    InfoBox box{&frame, &icon, &status, &device, &pin};
};

}  // namespace

class StatusAreaTest : public QObject {
    Q_OBJECT
  private slots:
    // Showing the frame gives isVisible its meaning, since a child counts as visible only when its
    // parent is shown. So these checks tell that InfoBox itself hid the status, icon and pin.
    void starts_quiet() {
        StatusWidgets w;
        w.frame.show();
        QVERIFY(!w.status.isVisible());
        QVERIFY(!w.icon.isVisible());
        QVERIFY(!w.pin.isVisible());
        QCOMPARE(w.icon.size(), QSize(16, 16));
        QCOMPARE(w.pin.toolTip(), QStringLiteral("Passwords PIN locked"));
    }

    void newer_status_replaces_older_with_its_own_time() {
        StatusWidgets w;
        w.frame.show();
        w.box.set_error_status(QStringLiteral("broken"));
        // The error status runs on a 12000 ms hide time. The 50 ms wait lets that countdown
        // shrink, so the next status would show a smaller remainder if it reused it.
        QCOMPARE(w.box.hide_timer().interval(), 12000);
        QTest::qWait(50);
        w.box.set_status(QStringLiteral("all fine"));
        QCOMPARE(w.status.text(), QStringLiteral("all fine"));
        QCOMPARE(w.box.hide_timer().interval(), 7000);
        // Its own full time, neither the rest of the error nor less than the information time.
        QVERIFY(w.box.hide_timer().remainingTime() > 6500);
        QVERIFY(w.box.hide_timer().remainingTime() < 8000);
        // The icon stays shown for as long as the information status is up.
        QVERIFY(w.icon.isVisible());
        // The time-out hides text and icon.
        fire_soon(w.box.hide_timer());
        // QTRY_VERIFY keeps the event loop turning until the 5 ms timer has fired and cleared the
        // text.
        QTRY_VERIFY(w.status.text().isEmpty());
        QVERIFY(!w.icon.isVisible());
    }

    // A job's error stays until a success of the same action for the same key replaces it, or
    // its key leaves; successes of other actions or keys, and newer statuses, are left alone.
    void a_later_success_replaces_the_error_of_its_action() {
        StatusWidgets w;
        w.frame.show();
        const DeviceDataPtr key = apptest::record(apptest::firmware_key("/dev/hidraw1", 1));
        const DeviceDataPtr other = apptest::record(apptest::firmware_key("/dev/hidraw2", 2));
        const QString failed = QStringLiteral("PIN validation failed: wrong PIN");
        // The error is tied to both the action name and the key record it came from.
        w.box.set_job_error(failed, QStringLiteral("VerifyPinJob"), key);
        w.box.job_succeeded(QStringLiteral("ListCredentialsJob"), key);
        w.box.job_succeeded(QStringLiteral("VerifyPinJob"), other);
        // Neither another action on the same key nor the same action on another key cleared it.
        QCOMPARE(w.status.text(), failed);
        w.box.job_succeeded(QStringLiteral("VerifyPinJob"), key);
        QVERIFY(w.status.text().isEmpty());
        QVERIFY(!w.icon.isVisible());

        // A newer status is not the error any more.
        w.box.set_job_error(failed, QStringLiteral("VerifyPinJob"), key);
        // This status replaces the error's text. The later success of the failed action then finds
        // nothing of its own to clear.
        w.box.set_status(QStringLiteral("Secret is generated"));
        w.box.job_succeeded(QStringLiteral("VerifyPinJob"), key);
        QCOMPARE(w.status.text(), QStringLiteral("Secret is generated"));

        // The key leaves: its error goes, another key's stays.
        w.box.set_job_error(failed, QStringLiteral("VerifyPinJob"), key);
        // The list names the keys still present, so an error whose key is in it stays.
        w.box.drop_error_of_absent_keys({key, other});
        QCOMPARE(w.status.text(), failed);
        w.box.drop_error_of_absent_keys({other});
        QVERIFY(w.status.text().isEmpty());
    }

    void empty_status_clears_text_and_icon() {
        StatusWidgets w;
        w.frame.show();
        w.box.set_status(QStringLiteral("Secret is not in Base32"));
        QVERIFY(w.icon.isVisible());
        // An empty QString does not show an empty line. It hides the text and icon and stops the
        // hide timer, so no time-out is left pending.
        w.box.set_status(QString());
        QVERIFY(w.status.text().isEmpty());
        QVERIFY(!w.icon.isVisible());
        QVERIFY(!w.box.hide_timer().isActive());
    }

    void status_is_plain_text() {
        StatusWidgets w;
        // The markup and link would be shown literally rather than rendered. The frame is never
        // shown here because textFormat does not depend on visibility.
        w.box.set_error_status(QStringLiteral("<b>key</b> said <a href='x'>this</a>"));
        QCOMPARE(w.status.textFormat(), Qt::PlainText);
        w.box.set_device(QStringLiteral("<i>name</i>"));
        QCOMPARE(w.device.textFormat(), Qt::PlainText);
    }

    void hide_touch_keeps_other_statuses() {
        StatusWidgets w;
        // The touch request has a hide time of its own, 15000 ms.
        w.box.set_touch_status();
        QCOMPARE(w.status.text(), QStringLiteral("Press your Quillbox to confirm..."));
        QCOMPARE(w.box.hide_timer().interval(), 15000);
        w.box.hide_touch();
        QVERIFY(w.status.text().isEmpty());
        w.box.set_status(QStringLiteral("Credential saved"));
        // hide_touch clears only while the touch request is the current status, so the later
        // information status survives it.
        w.box.hide_touch();
        QCOMPARE(w.status.text(), QStringLiteral("Credential saved"));
    }

    // A status that needs the user (an error, the touch request) is presented as an alert,
    // wherever the focus is; information is only there to be read. The icon's name tells which.
    void statuses_that_need_the_user_alert_data() {
        // how picks the setter: 0 is an error, 1 the touch request and 2 information.
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<QString>("icon");
        QTest::newRow("error") << 0 << true << "Error";
        QTest::newRow("touch request") << 1 << true << "Touch request";
        QTest::newRow("information") << 2 << false << "Information";
    }
    void statuses_that_need_the_user_alert() {
        QFETCH(int, how);
        QFETCH(bool, alerts);
        QFETCH(QString, icon);
        StatusWidgets w;
        w.frame.show();
        // QSignalSpy records each emission of alerted together with its arguments.
        QSignalSpy alerted(&w.box, &InfoBox::alerted);
        if (how == 0)
            w.box.set_error_status(QStringLiteral("Update failed"));
        else if (how == 1)
            w.box.set_touch_status();
        else
            w.box.set_status(QStringLiteral("Credential saved"));
        QVERIFY(w.status.isVisible());
        QCOMPARE(alerted.count(), alerts ? 1 : 0);
        if (alerts)
            QCOMPARE(alerted.at(0).at(0).toString(), w.status.text());
        // The icon's accessible name tells the three kinds apart, because the picture alone says
        // nothing to a screen reader.
        QCOMPARE(w.icon.accessibleName(), icon);
    }

    void pin_icon_states() {
        StatusWidgets w;
        w.frame.show();
        QSignalSpy pressed(&w.box, &InfoBox::pin_pressed);
        // set_pin_icon shows the cached state, and a click on the button only emits pin_pressed.
        w.box.set_pin_icon();
        QVERIFY(w.pin.isVisible());
        QCOMPARE(w.pin.toolTip(), QStringLiteral("Passwords PIN is cached - click to clear"));
        QTest::mouseClick(&w.pin, Qt::LeftButton);
        QCOMPARE(pressed.count(), 1);
        // Unsetting keeps the button shown, now in its locked state.
        w.box.unset_pin_icon();
        QVERIFY(w.pin.isVisible());
        QCOMPARE(w.pin.toolTip(), QStringLiteral("Passwords PIN locked"));
        w.box.set_device(QStringLiteral("Quillbox 3: 1A2B3"));
        // hide_device clears the device name and hides the pin button together.
        w.box.hide_device();
        QVERIFY(w.device.text().isEmpty());
        QVERIFY(!w.pin.isVisible());
    }

    void progress_never_moves_back_data() {
        QTest::addColumn<Steps>("updates");
        QTest::addColumn<int>("expected");
        QTest::newRow("3 of 10") << Steps{{3, 10}} << 30;
        // A later, lower value is ignored: 2 of 10 keeps the 30 reached by 3 of 10.
        QTest::newRow("back to 2 of 10") << Steps{{3, 10}, {2, 10}} << 30;
        // 1 of 3 is 33.3 percent and shows as 33, so the percentage is cut down, not rounded up.
        QTest::newRow("rounded down") << Steps{{1, 3}} << 33;
        QTest::newRow("complete") << Steps{{3, 10}, {10, 10}} << 100;
        // 11 of 10 is held at 100.
        QTest::newRow("past the end") << Steps{{11, 10}} << 100;
        // A total of zero counts as complete, so no division by zero is reached.
        QTest::newRow("unknown total") << Steps{{0, 0}} << 100;
        // Both sizes exceed the int range, so they must stay qint64 through the division: 3e9 /
        // 4e9 gives 75.
        QTest::newRow("large sizes") << Steps{{3'000'000'000LL, 4'000'000'000LL}} << 75;
    }
    void progress_never_moves_back() {
        QFETCH(Steps, updates);
        QFETCH(int, expected);
        QWidget window;
        QProgressBar bar(&window);
        ProgressBox box(&bar);
        window.show();
        // The bar starts hidden, and the first update shows it.
        QVERIFY(!bar.isVisible());
        for (const auto& [n, total] : updates)
            box.update(n, total);
        QCOMPARE(bar.value(), expected);
        QVERIFY(bar.isVisible());
    }

    void progress_format_and_hiding() {
        QWidget window;
        QProgressBar bar(&window);
        ProgressBox box(&bar);
        window.show();
        box.show(QStringLiteral("Update"));
        box.update(42, 100);
        // The bar's text joins the phase name given to show with the percentage.
        QCOMPARE(bar.text(), QStringLiteral("Update: 42%"));
        // Screen readers read the bar's value, not its text: its name tells the phase.
        QCOMPARE(bar.accessibleName(), QStringLiteral("Update"));
        box.show(QStringLiteral("Finalization"));
        QCOMPARE(bar.accessibleName(), QStringLiteral("Finalization"));
        // By now a single-shot hide timer of 7000 ms is running. When it fires, the bar hides and
        // its value resets to 0.
        QVERIFY(box.hide_timer().isSingleShot());
        QCOMPARE(box.hide_timer().interval(), 7000);
        QVERIFY(box.hide_timer().isActive());
        fire_soon(box.hide_timer());
        QTRY_VERIFY(!bar.isVisible());
        QCOMPARE(bar.value(), 0);
    }

    void prompt_answers_data() {
        // how picks the answer: 0 clicks OK, 1 clicks Cancel, 2 presses Escape and 3 closes the
        // box.
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("expected");
        QTest::newRow("OK") << 0 << true;
        QTest::newRow("Cancel") << 1 << false;
        QTest::newRow("Escape") << 2 << false;
        QTest::newRow("window closed") << 3 << false;
    }
    void prompt_answers() {
        QFETCH(int, how);
        QFETCH(bool, expected);
        QWidget window;
        window.show();
        PromptBox prompt(&window);
        QSignalSpy confirmed(&prompt, &PromptBox::confirmed);
        prompt.confirm(QStringLiteral("Quillbox 3 Firmware Update"), QStringLiteral("Go on?"),
                       QStringLiteral("Download"));
        QVERIFY(prompt.box()->isVisible());
        QCOMPARE(prompt.box()->button(QMessageBox::Ok)->text(), QStringLiteral("Download"));
        QCOMPARE(prompt.box()->windowTitle(), QStringLiteral("Quillbox 3 Firmware Update"));
        QCOMPARE(prompt.box()->icon(), QMessageBox::Information);
        switch (how) {
            case 0:
                prompt.box()->button(QMessageBox::Ok)->click();
                break;
            case 1:
                prompt.box()->button(QMessageBox::Cancel)->click();
                break;
            case 2:
                // Escape and closing the box are both expected to report false, the same as
                // Cancel.
                QTest::keyClick(prompt.box(), Qt::Key_Escape);
                break;
            default:
                prompt.box()->close();
                break;
        }
        // QTRY_COMPARE waits because the answer may reach confirmed only through the event loop.
        QTRY_COMPARE(confirmed.count(), 1);
        QCOMPARE(confirmed.at(0).at(0).toBool(), expected);
        // The box serves the next question too, with OK unless it names a verb of its own.
        prompt.confirm(QStringLiteral("Again"), QStringLiteral("Sure?"));
        // Ampersands are removed so that the check does not depend on whether the standard label
        // carries a mnemonic.
        QCOMPARE(prompt.box()->button(QMessageBox::Ok)->text().remove(QLatin1Char('&')),
                 QStringLiteral("OK"));
        prompt.box()->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(confirmed.count(), 2);
        QCOMPARE(confirmed.at(1).at(0).toBool(), true);
    }
};

// The macro expands to main. It sets up the application, logging, a temporary settings folder and
// offline release lookups before the slots run.
QUILLBOX_APP_TEST_MAIN(StatusAreaTest)
#include "status_area_test.moc"
