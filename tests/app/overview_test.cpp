// The overview tab's display: the three kinds of key, refresh rules, update controls and results.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <functional>
#include <optional>

#include "quillboxapp/device_data.hpp"
#include "quillboxapp/overview_tab/overview_tab.hpp"
#include "support/app_test.hpp"
#include "support/fake_chooser.hpp"
#include "support/fake_keys.hpp"

using namespace quillboxapp;
using apptest::bootloader_key;
using apptest::FakeChooser;
using apptest::FakeKey;
using apptest::firmware_key;

namespace {

// Tab wraps an OverviewTab built with default arguments and finds its child widgets by object
// name; each helper dereferences the lookup result unchecked, so it assumes that a child with that
// name exists.
struct Tab {
    // Showing the tab makes isVisible() on its children reflect the tab's own show and hide
    // choices; while a parent is hidden, every child reports itself invisible.
    Tab() { tab.show(); }
    QString text(const char* name) const {
        return tab.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    bool visible(const char* name) const {
        return tab.findChild<QWidget*>(QString::fromLatin1(name))->isVisible();
    }
    QPushButton* button(const char* name) const {
        return tab.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // The folding options frame is measured by its maximum height: the tests expect 0 while it is
    // folded and more than 0 once it is unfolded.
    int frame_height() const {
        return tab.findChild<QWidget*>(QStringLiteral("frame_more_options"))->maximumHeight();
    }
    OverviewTab tab;
};

// A tab whose file dialog is a FakeChooser, and a key count the test controls (the window allows
// an update of these keys, which cannot be followed, only while one is connected).
struct ChooserTab {
    // chooser is declared before tab, so it is built first and can be handed to the tab as a
    // unique_ptr; the raw pointer kept here stays valid for as long as tab lives.
    ChooserTab() : chooser(new FakeChooser), tab(nullptr, std::unique_ptr<FileChooser>(chooser)) {
        // The lambda captures this, so a later change to keys changes the tab's answer: zero or
        // one key allows an update, two or more do not.
        tab.set_update_check([this] { return keys <= 1; });
        tab.show();
    }
    QPushButton* button(const char* name) const {
        return tab.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    FakeChooser* chooser;  // owned by the tab
    OverviewTab tab;
    // One key counts as connected until a test raises the count.
    std::size_t keys = 1;
};

}  // namespace

class OverviewTest : public QObject {
    Q_OBJECT
  private slots:
    // Before any refresh, each of the five value labels shows "?" and the options frame stays
    // folded.
    void starts_empty() {
        Tab t;
        for (const char* name :
             {"qb3_path", "qb3_uuid", "qb3_version", "qb3_variant", "qb3_status"})
            QCOMPARE(t.text(name), QStringLiteral("?"));
        QCOMPARE(t.tab.title(), QStringLiteral("Overview"));
        // The tab is its own widget, the one that is placed in the window.
        QCOMPARE(t.tab.widget(), &t.tab);
        QVERIFY(t.tab.worker() != nullptr);
        QCOMPARE(t.frame_height(), 0);
    }

    void firmware_key_shows_its_values() {
        Tab t;
        FakeKey key = firmware_key("/dev/hidraw4", 0x99);
        // The variant is set explicitly so the expected "NRF52" label does not depend on the fake
        // key's default variant.
        key.status.variant = quillbox::cantrel::AdminAppVariant::NRF52;
        t.tab.refresh(apptest::record(key));
        QCOMPARE(t.text("qb3_label"), QStringLiteral("Quillbox 3"));
        QCOMPARE(t.text("qb3_path"), QStringLiteral("/dev/hidraw4"));
        QCOMPARE(t.text("qb3_uuid"), QStringLiteral("1A2B3C4D5E6F70810000000000000099"));
        QCOMPARE(t.text("qb3_version"), QStringLiteral("v1.8.2"));
        QCOMPARE(t.text("qb3_variant"), QStringLiteral("NRF52"));
        QCOMPARE(t.text("qb3_status"), QStringLiteral("ok"));
        // A key whose init status is fine shows the status row, but neither the warning icon nor
        // the more-info link.
        QVERIFY(t.visible("qb3_status"));
        QVERIFY(t.visible("status_label"));
        QVERIFY(!t.visible("icon_warn_notice"));
        QVERIFY(!t.visible("more_info"));
    }

    void initialisation_errors_are_marked() {
        Tab t;
        FakeKey key = firmware_key("/dev/hidraw4", 1);
        // The expected label joins the status name with its raw value in hexadecimal, and it
        // brings up both the warning icon and the more-info link.
        key.status.init_status = quillbox::cantrel::InitStatus(0x80);
        t.tab.refresh(apptest::record(key));
        QCOMPARE(t.text("qb3_status"), QStringLiteral("EXT_FLASH_NEED_REFORMAT (0x80)"));
        QVERIFY(t.visible("icon_warn_notice"));
        QVERIFY(t.visible("more_info"));
    }

    // Model 0 maps to QB3 and 1 to QBPK in the test body; bootloader rows expect "n/a" as variant,
    // while the too-old row expects an update prompt in the variant label.
    void bootloader_and_too_old_keys_data() {
        QTest::addColumn<bool>("bootloader");
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("variant");
        QTest::newRow("Quillbox 3 bootloader") << true << 0 << "Quillbox 3 Bootloader"
                                               << "n/a";
        QTest::newRow("Passkey bootloader") << true << 1 << "Quillbox Passkey Bootloader"
                                            << "n/a";
        QTest::newRow("too old") << false << 0 << "Quillbox 3 (old firmware)"
                                 << "Update Your Quillbox 3 for full functionality";
    }
    void bootloader_and_too_old_keys() {
        QFETCH(bool, bootloader);
        QFETCH(int, model);
        QFETCH(QString, heading);
        QFETCH(QString, variant);
        // Only two models are mapped: any value other than 0 selects QBPK.
        const auto which = model == 0 ? quillbox::Model::QB3 : quillbox::Model::QBPK;
        FakeKey key = bootloader ? bootloader_key("/dev/hidraw9", which)
                                 : firmware_key("/dev/hidraw9", 1, which);
        // The "(old firmware)" heading this row expects rests on a firmware key that reports no
        // variant.
        if (!bootloader)
            key.status.variant.reset();
        Tab t;
        t.tab.refresh(apptest::record(key));
        QCOMPARE(t.text("qb3_label"), heading);
        QCOMPARE(t.text("qb3_path"), QStringLiteral("/dev/hidraw9"));
        QCOMPARE(t.text("qb3_uuid"), QStringLiteral("n/a"));
        QCOMPARE(t.text("qb3_version"), QStringLiteral("n/a"));
        QCOMPARE(t.text("qb3_variant"), variant);
        QCOMPARE(t.text("qb3_status"), QStringLiteral("n/a"));
        // In all three cases the status row and its icons are hidden; the widget name doubles as
        // the failure message.
        for (const char* hidden : {"qb3_status", "status_label", "icon_warn_notice", "more_info"})
            QVERIFY2(!t.visible(hidden), hidden);
    }

    void refresh_rules() {
        Tab t;
        const DeviceDataPtr first = apptest::record(firmware_key("/dev/hidraw1", 1));
        t.tab.refresh(first);
        auto* path = t.tab.findChild<QLabel*>(QStringLiteral("qb3_path"));
        // Overwriting the label by hand shows whether the next refresh redraws it.
        path->setText(QStringLiteral("untouched"));
        // Refreshing with the same record and no force flag is expected to leave the widgets
        // untouched, so the hand-set text survives.
        t.tab.refresh(first);
        QCOMPARE(path->text(), QStringLiteral("untouched"));
        // The second argument forces a redraw of the same record.
        t.tab.refresh(first, true);
        QCOMPARE(path->text(), QStringLiteral("/dev/hidraw1"));
        // A different record is redrawn without any force flag.
        t.tab.refresh(apptest::record(firmware_key("/dev/hidraw2", 2)));
        QCOMPARE(path->text(), QStringLiteral("/dev/hidraw2"));
        // reset sets the labels back to "?" and drops the held record, so data() is empty
        // afterwards.
        t.tab.reset();
        QCOMPARE(path->text(), QStringLiteral("?"));
        QVERIFY(!t.tab.data());
    }

    // Texts that come from a key may contain angle brackets; the label must stay plain text so
    // that they show literally and are not rendered as rich text.
    void key_texts_are_never_markup() {
        Tab t;
        t.tab.refresh(apptest::record(firmware_key("<b>/dev/hidraw1</b><img src=x>", 1)));
        auto* path = t.tab.findChild<QLabel*>(QStringLiteral("qb3_path"));
        QCOMPARE(path->textFormat(), Qt::PlainText);
        QCOMPARE(path->text(), QStringLiteral("<b>/dev/hidraw1</b><img src=x>"));
    }

    void update_controls() {
        Tab t;
        // The spy watches the shared info channel that the tab reports to, so the test can count
        // hint messages.
        QSignalSpy infos(t.tab.common_ui().info, &InfoUi::info);
        t.tab.refresh(apptest::record(firmware_key("/dev/hidraw1", 1)));
        // The options are unfolded first so the test can see that disabling updates also folds
        // them.
        QTest::mouseClick(t.button("btn_more_options"), Qt::LeftButton);
        QVERIFY(t.frame_height() > 0);
        // Disabling folds the frame, disables both buttons, puts the hint into the update button's
        // tooltip and sends the same hint once as an info message.
        t.tab.set_update_enabled(false);
        QCOMPARE(t.frame_height(), 0);
        QVERIFY(!t.button("btn_update")->isEnabled());
        QVERIFY(!t.button("btn_more_options")->isEnabled());
        const QString hint =
            QStringLiteral("Please remove all Quillbox devices except the one you want to update.");
        QCOMPARE(t.button("btn_update")->toolTip(), hint);
        QCOMPARE(infos.count(), 1);
        QCOMPARE(infos.at(0).at(0).toString(), hint);
        // Re-enabling clears the tooltip but sends no further message, so the count stays at one.
        t.tab.set_update_enabled(true);
        QVERIFY(t.button("btn_update")->isEnabled());
        QVERIFY(t.button("btn_update")->toolTip().isEmpty());
        QCOMPARE(infos.count(), 1);
        // Unchecking folds the options again.
        QTest::mouseClick(t.button("btn_more_options"), Qt::LeftButton);
        QVERIFY(!t.button("btn_more_options")->isChecked());
        QCOMPARE(t.frame_height(), 0);
    }

    // With no file set, the fake chooser answers like a cancelled dialog: it is asked once, no
    // update signal is sent and the file button stays enabled.
    void cancelled_file_dialog_starts_nothing() {
        ChooserTab t;
        QSignalSpy started(&t.tab, &OverviewTab::trigger_update_file);
        t.tab.refresh(apptest::record(firmware_key("/dev/hidraw1", 1)));
        t.tab.update_with_file();
        QCOMPARE(t.chooser->asked, 1);
        QCOMPARE(started.count(), 0);
        QVERIFY(t.button("btn_update_with_file")->isEnabled());
    }

    void chosen_file_starts_an_update() {
        ChooserTab t;
        QSignalSpy started(&t.tab, &OverviewTab::trigger_update_file);
        const DeviceDataPtr record = apptest::record(firmware_key("/dev/hidraw1", 1));
        t.tab.refresh(record);
        // The next dialog answers with this file name.
        t.chooser->file = QStringLiteral("firmware-qb3-v1.8.3.zip");
        // As the user does: unfold the further options, then choose the file.
        QTest::mouseClick(t.button("btn_more_options"), Qt::LeftButton);
        QTest::mouseClick(t.button("btn_update_with_file"), Qt::LeftButton);
        QCOMPARE(started.count(), 1);
        // The signal carries the record that was shown when the dialog opened, followed by the
        // chosen path.
        QCOMPARE(started.at(0).at(0).value<DeviceDataPtr>(), record);
        QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("firmware-qb3-v1.8.3.zip"));
        // Once an update starts, the file button is disabled and the update button's tooltip says
        // that an update is running.
        QVERIFY(!t.button("btn_update_with_file")->isEnabled());
        QCOMPARE(t.button("btn_update")->toolTip(),
                 QStringLiteral("Update is already running. Please wait."));
    }

    // The dialog runs a nested event loop: what it was opened for is checked again afterwards.
    void changes_during_the_file_dialog_start_nothing_data() {
        // Each row names a change made from inside the dialog; an empty message means the update
        // must still start.
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("another key shown")
            << 0 << "The shown key changed while the file was chosen; no update was started.";
        QTest::newRow("the same record shown again") << 1 << "";
        // Raising keys to 2 makes the update check fail, so the unplug hint is sent instead of
        // starting an update.
        QTest::newRow("a second key plugged in")
            << 2 << "Please remove all Quillbox devices except the one you want to update.";
        QTest::newRow("no key shown any more")
            << 3 << "The shown key changed while the file was chosen; no update was started.";
    }
    void changes_during_the_file_dialog_start_nothing() {
        QFETCH(int, change);
        QFETCH(QString, message);
        ChooserTab t;
        QSignalSpy started(&t.tab, &OverviewTab::trigger_update_file);
        QSignalSpy infos(t.tab.common_ui().info, &InfoUi::info);
        const DeviceDataPtr record = apptest::record(firmware_key("/dev/hidraw1", 1));
        t.tab.refresh(record);
        t.chooser->file = QStringLiteral("firmware.zip");
        // meanwhile runs inside the fake dialog, between its opening and its answer, where the
        // real dialog's nested loop would handle window events.
        t.chooser->meanwhile = [&] {
            switch (change) {
                case 0:
                    t.tab.refresh(apptest::record(firmware_key("/dev/hidraw2", 2)));
                    break;
                case 1:
                    // A rebuilt column shows the same record again: still the same key.
                    t.tab.refresh(record, true);
                    break;
                case 2:
                    t.keys = 2;
                    break;
                case 3:
                    t.tab.reset();
                    break;
            }
        };
        t.tab.update_with_file();
        // The same-record row expects exactly one started update, and nothing more is checked for
        // it.
        if (message.isEmpty()) {
            QCOMPARE(started.count(), 1);
            return;
        }
        // All other rows expect no update, a re-enabled file button and exactly one info message
        // carrying the row's text.
        QCOMPARE(started.count(), 0);
        QVERIFY(t.button("btn_update_with_file")->isEnabled());
        QCOMPARE(infos.count(), 1);
        QCOMPARE(infos.at(0).at(0).toString(), message);
    }

    // status is cast to UpdateStatus in the test body; success goes to the info signal and the
    // other two go to the error signal, each text prefixed with the model name.
    void update_results_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("is_error");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << 0 << QString() << false << "Quillbox 3 successfully updated";
        QTest::newRow("failed") << 1 << "no connection" << true
                                << "Quillbox 3 update failed: no connection";
        QTest::newRow("aborted") << 2 << "canceled by user (confirm update)" << true
                                 << "Quillbox 3 update aborted: canceled by user (confirm update)";
    }
    void update_results() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, is_error);
        QFETCH(QString, text);
        Tab t;
        QSignalSpy infos(t.tab.common_ui().info, &InfoUi::info);
        QSignalSpy errors(t.tab.common_ui().info, &InfoUi::error);
        QSignalSpy reload(t.tab.common_ui().gui, &GuiUi::refresh_devices);
        // The buttons are disabled first, as during an update, so the test can see device_updated
        // enable them again.
        t.tab.update_btns_during_update(false);
        // Only the model and status are set; the message stays empty for the success row.
        UpdateResult result{quillbox::Model::QB3, static_cast<UpdateStatus>(status), std::nullopt,
                            std::nullopt};
        if (!message.isEmpty())
            result.message = message;
        t.tab.device_updated(result);
        // Picks the spy that must hold the single message; the other spy is not checked.
        QSignalSpy& shown = is_error ? errors : infos;
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), text);
        // Every result asks the window to reload its device list exactly once.
        QCOMPARE(reload.count(), 1);
        QVERIFY(t.button("btn_update")->isEnabled());
        QVERIFY(t.button("btn_update_with_file")->isEnabled());
        // The Overview keeps the result until the next update starts.
        QCOMPARE(t.tab.last_result(), text);
    }

    // A failure's second line (what it left the key in) stays on the Overview; the status line
    // gets it on one line. The next update clears the last result.
    void the_result_stays_until_the_next_update() {
        Tab t;
        QSignalSpy errors(t.tab.common_ui().info, &InfoUi::error);
        const DeviceDataPtr record = apptest::record(firmware_key("/dev/hidraw1", 1));
        t.tab.refresh(record);
        // The message contains a newline: the error signal gets it joined with a space, while the
        // Overview label keeps the line break.
        UpdateResult result{quillbox::Model::QB3, UpdateStatus::ERROR,
                            QStringLiteral("Failed to perform firmware update\nPlug it back in."),
                            record->uuid()};
        t.tab.update_btns_during_update(false);
        t.tab.device_updated(result);
        auto* shown = t.tab.findChild<QLabel*>(QStringLiteral("update_result"));
        QCOMPARE(errors.at(0).at(0).toString(),
                 QStringLiteral("Quillbox 3 update failed: Failed to perform firmware update Plug "
                                "it back in."));
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->text(), QStringLiteral("Quillbox 3 update failed: Failed to perform "
                                               "firmware update\nPlug it back in."));
        // Another key shown hides it; the updated key shown again brings it back.
        t.tab.refresh(apptest::record(firmware_key("/dev/hidraw2", 2)));
        QVERIFY(!shown->isVisible());
        // A forced refresh of the same record shows the stored result again.
        t.tab.refresh(record, true);
        QVERIFY(shown->isVisible());
        // Clicking update starts the next update, which hides the label and empties last_result().
        QTest::mouseClick(t.button("btn_update"), Qt::LeftButton);
        QVERIFY(!shown->isVisible());
        QVERIFY(t.tab.last_result().isEmpty());
    }

    void update_runs_as_a_job_and_reports_back() {
        Tab t;
        // busy_state_changed is expected twice, once as the job starts and once as it ends.
        QSignalSpy busy(t.tab.worker(), &Worker::busy_state_changed);
        QSignalSpy reload(t.tab.common_ui().gui, &GuiUi::refresh_devices);
        t.tab.refresh(apptest::record(firmware_key("/dev/hidraw1", 1)));
        QTest::mouseClick(t.button("btn_update"), Qt::LeftButton);
        QVERIFY(!t.button("btn_update")->isEnabled());
        // The job finishes asynchronously, so QTRY keeps the event loop running until the reload
        // request arrives.
        QTRY_COMPARE(reload.count(), 1);
        QCOMPARE(busy.count(), 2);
        QVERIFY(t.button("btn_update")->isEnabled());
    }
};

QUILLBOX_APP_TEST_MAIN(OverviewTest)
#include "overview_test.moc"
