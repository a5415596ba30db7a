// The main window on fake keys: start-up, the device column, tab states, hot-plug, the busy
// cursor, the touch indication and unhandled failures.
#include <QAbstractAnimation>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "quillbox/errors.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/error_dialog.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/information_box.hpp"
#include "quillboxapp/overview_tab/overview_tab.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/touch.hpp"
#include "quillboxapp/welcome_tab.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"

using namespace quillboxapp;
using apptest::bootloader_key;
using apptest::FakeKey;
using apptest::FakeMachine;
using apptest::firmware_key;

namespace {

// A job that blocks the worker thread for a set time and then reports completion, giving the
// window a busy period of known length.
class SleepingJob : public Job {
    Q_OBJECT
  public:
    SleepingJob(CommonUi& ui, int ms) : Job(ui), ms_(ms) {}
    void run() override {
        // The sleep runs on the worker's thread, not the window's, because run_on queues the job
        // there.
        QThread::msleep(static_cast<unsigned long>(ms_));
        emit finished();
    }

  private:
    int ms_;
};

// A job that throws from run(), to reach the window's unhandled-failure path. The message is the
// text checked for in the dialog's details.
class BrokenJob : public Job {
    Q_OBJECT
  public:
    using Job::Job;
    void run() override {
        throw quillbox::ValueError("Invalid component in firmware version: x.1.2");
    }
};

// Runs `job` on the worker's thread as one of the worker's own calls would.
template <class JobType, class... Args>
void run_on(Worker* worker, Args... args) {
    // Queued, so the lambda runs on the worker's thread when its event loop reaches it. The
    // arguments are copied into the lambda and passed to the job's constructor.
    QMetaObject::invokeMethod(
        worker,
        [worker, args...] { worker->run(std::make_unique<JobType>(worker->common_ui(), args...)); },
        Qt::QueuedConnection);
}

// A window on a fake machine, routing unhandled failures to itself as main() does.
class Window {
  public:
    // The keys are plugged before the GUI exists, so its start-up scan sees them. platform_ can
    // use machine because machine is declared first and so is constructed first.
    explicit Window(const std::vector<FakeKey>& keys = {}) : platform_(machine.platform()) {
        for (const FakeKey& key : keys)
            machine.plug(key, false);
        gui = new GUI(*qApp, apptest::log_file(), machine.lister());
        // The handler captures the QPointer by value. Once the GUI is gone the pointer is null,
        // and a failure is not forwarded.
        hook_ = std::make_unique<ExceptionHandler>(
            [g = gui](const QString& kind, const QString& failure, const QString& trace) {
                if (g)
                    emit g->trigger_handle_exception(kind, failure, trace);
            });
    }
    ~Window() {
        // The handler is removed before the GUI is deleted, so no failure is routed to a window
        // being destroyed.
        hook_.reset();
        delete gui.data();
    }

    // Waits for `count` keys in the column, each shown with its identity read.
    bool wait_for_buttons(std::size_t count) {
        // Succeeds only once the column has exactly `count` buttons and every identity is shown,
        // within 5 s.
        return QTest::qWaitFor(
            [&] {
                return gui->device_buttons().size() == count && apptest::identities_shown(*gui);
            },
            5000);
    }
    template <class T>
    T* widget(const char* name) const {
        // Looks up by object name among the GUI's descendants and returns null when no widget has
        // that name.
        return gui->findChild<T*>(QString::fromLatin1(name));
    }
    QTabWidget* tabs() const { return widget<QTabWidget>("tabs"); }
    QString status_text() const { return widget<QLabel>("status")->text(); }

    FakeMachine machine;
    QPointer<GUI> gui;

  private:
    quillbox::platform::ScopedPlatform platform_;
    std::unique_ptr<ExceptionHandler> hook_;
};

// How long a call queued on the window's thread waits before it runs: what a user feels as the
// window's responsiveness.
qint64 queued_call_delay(QObject* window) {
    // Posts a call to the window and measures how long it waits in the queue. If it has not run
    // within 60 s, the elapsed time is returned, which exceeds any threshold the caller uses.
    QElapsedTimer timer;
    timer.start();
    // -1 marks "not run yet"; any real delay is 0 or more.
    qint64 ran = -1;
    QMetaObject::invokeMethod(
        window, [&] { ran = timer.elapsed(); }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return ran >= 0; }, 60000) ? ran : timer.elapsed();
}

// The most a queued call or a click may wait for the window to count as responsive.
constexpr qint64 RESPONSIVE_MS = 100;

FakeKey too_old_key(std::string path, std::uint64_t uuid) {
    FakeKey key = firmware_key(std::move(path), uuid);
    // Without a variant in its status, the key reads as TooOld (see identity_of_keys_data).
    key.status.variant.reset();
    return key;
}

}  // namespace

class GuiTest : public QObject {
    Q_OBJECT
  private slots:
    // The welcome page must show before the start-up scan ends, and again after it ends without
    // finding a key.
    void welcome_page_from_the_first_frame_without_keys() {
        Window w;
        // Before the start-up scan has ended, the window already shows the welcome page.
        QVERIFY(w.gui->isVisible());
        QVERIFY(!w.gui->startup_scan_done());
        QVERIFY(w.gui->welcome_tab().isVisible());
        QVERIFY(!w.tabs()->isVisible());
        QVERIFY(w.widget<QLabel>("label_insert_Quillbox")->isVisible());
        QCOMPARE(w.widget<QWidget>("vertical_navigation")->width(), 200);
        QVERIFY(w.widget<QPushButton>("btn_dial_help")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(w.gui->startup_scan_done(), 5000);
        // Pins how many listings the start-up scan makes when no key ever appears.
        QCOMPARE(w.machine.listings(), 8);
        // The scan logs a failed add even on an empty machine.
        QVERIFY(apptest::log_text().contains(QStringLiteral("failed adding device")));
        QVERIFY(w.gui->welcome_tab().isVisible());
        QVERIFY(w.gui->device_buttons().empty());
    }

    void one_key_shows_its_overview() {
        // A single key is selected without a click and shown on the Overview tab. Its folded
        // button is 58 wide with a 40×40 icon and shows the UUID prefix.
        Window w({firmware_key("/dev/hidraw1", 7)});
        QVERIFY(w.wait_for_buttons(1));
        Qb3Button* button = w.gui->device_buttons().front();
        QVERIFY(button->isChecked());
        QCOMPARE(w.gui->selected(), button->data());
        QCOMPARE(button->text(), QStringLiteral("1A2B3"));
        QCOMPARE(button->width(), 58);
        QCOMPARE(button->iconSize(), QSize(40, 40));
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QVERIFY(w.tabs()->isVisible());
        QVERIFY(!w.gui->welcome_tab().isVisible());
        QVERIFY(!w.widget<QLabel>("label_insert_Quillbox")->isVisible());
        QCOMPARE(w.tabs()->currentIndex(), 0);
        QCOMPARE(w.tabs()->tabText(0), QStringLiteral("Overview"));
        QCOMPARE(w.tabs()->tabText(1), QStringLiteral("Passwords"));
        QCOMPARE(w.tabs()->tabText(2), QStringLiteral("Settings"));
        QCOMPARE(w.widget<QLabel>("device_info")->text(), QStringLiteral("Quillbox 3: 1A2B3"));
        QCOMPARE(w.widget<QLabel>("qb3_path")->text(), QStringLiteral("/dev/hidraw1"));
        QCOMPARE(w.widget<QLabel>("qb3_version")->text(), QStringLiteral("v1.8.2"));
        QCOMPARE(w.widget<QWidget>("vertical_navigation")->width(), 80);
        QVERIFY(!w.widget<QPushButton>("btn_dial_help")->isVisible());
        QCOMPARE(w.widget<QLabel>("main_logo")->size(), QSize(64, 64));
        QVERIFY(w.widget<QPushButton>("btn_update")->isEnabled());
        QVERIFY(apptest::log_text().contains(QStringLiteral("1 qb3 device(s) connected:")));
    }

    // With other keys connected, the update is open to a key it can follow by its identity
    // (its firmware told its UUID, or it is in its bootloader); a key that cannot be followed
    // keeps the one-key rule and its hint.
    void several_keys_update_only_keys_that_can_be_followed() {
        // Three keys: one with a UUID, one whose firmware reports none, and one bootloader.
        FakeKey without_uuid = firmware_key("/dev/hidraw2", 2);
        without_uuid.uuid.reset();
        Window w({firmware_key("/dev/hidraw1", 1), without_uuid, bootloader_key("/dev/hidraw3")});
        QVERIFY(w.wait_for_buttons(3));
        QTRY_VERIFY(apptest::identities_shown(*w.gui));
        // The same text is expected as both buttons' tooltips and as the status line.
        const QString hint =
            QStringLiteral("Please remove all Quillbox devices except the one you want to update.");
        auto* update = w.widget<QPushButton>("btn_update");
        auto* more = w.widget<QPushButton>("btn_more_options");
        auto* finish = w.widget<QPushButton>("btn_finish_update");
        // Clicks the button whose record has this path, then checks that the selection followed.
        auto select = [&](const std::string& path) {
            for (Qb3Button* button : w.gui->device_buttons()) {
                if (button->data()->path() == path)
                    QTest::mouseClick(button, Qt::LeftButton);
            }
            QCOMPARE(w.gui->selected()->path(), path);
        };

        select("/dev/hidraw1");
        // A key with a UUID can be followed through its update, so the update is open with no
        // hint.
        QTRY_VERIFY(update->isEnabled());
        QVERIFY(more->isEnabled());
        QVERIFY(update->toolTip().isEmpty());

        select("/dev/hidraw2");
        // The key without a UUID cannot be followed while others are connected, so both buttons
        // are closed and explain why.
        QTRY_VERIFY(!update->isEnabled());
        QVERIFY(!more->isEnabled());
        QCOMPARE(update->toolTip(), hint);
        QCOMPARE(more->toolTip(), hint);
        QTRY_COMPARE(w.status_text(), hint);

        // A key in its bootloader is finished, not updated.
        select("/dev/hidraw3");
        QTRY_VERIFY(finish->isEnabled());
        QVERIFY(finish->isVisible());
        QVERIFY(update->isHidden());
    }

    // A full reload that finds no key any more (the key was unplugged while its update ended)
    // empties the column: no button and no Overview of a key that is gone.
    void a_reload_that_finds_no_key_empties_the_column() {
        // The key is unplugged without an event, and refresh_devices() then reloads the list from
        // scratch.
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        w.machine.unplug("/dev/hidraw1", false);
        w.gui->refresh_devices();
        QTRY_VERIFY_WITH_TIMEOUT(w.gui->device_buttons().empty(), 10000);
        // Nothing is selected once no key is left, and the welcome page returns.
        QVERIFY(w.gui->selected() == nullptr);
        QVERIFY(!w.tabs()->isVisible());
        QVERIFY(w.gui->welcome_tab().isVisible());
        QVERIFY(w.widget<QLabel>("label_insert_Quillbox")->isVisible());
        // The key back in: a reload lists it again.
        w.machine.plug(firmware_key("/dev/hidraw4", 1), false);
        w.gui->refresh_devices();
        QVERIFY(w.wait_for_buttons(1));
    }

    // The window's thread only reads what the records cache; a key that does not answer is read
    // in the background while the window lists, selects and reloads it.
    void a_key_that_does_not_answer_never_blocks_the_window() {
        // The count of reads done on the window's thread, taken before the window exists so the
        // final check covers its whole life.
        const int reads_before = apptest::window_thread_reads();
        auto gate = std::make_shared<apptest::Gate>(std::chrono::seconds(20));
        FakeKey silent = firmware_key("/dev/hidraw2", 2);
        silent.gate = gate;
        Window w({firmware_key("/dev/hidraw1", 1), silent});
        // Waits until both keys are listed and the silent key's read is blocked in the gate.
        QVERIFY(QTest::qWaitFor(
            [&] { return w.gui->device_buttons().size() == 2 && gate->waiting() == 1; }, 5000));
        // The window's queue keeps moving while a key read is blocked.
        QVERIFY(queued_call_delay(w.gui) < RESPONSIVE_MS);

        // Selecting it shows placeholders at once, and the tabs that need its identity wait.
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(w.gui->device_buttons().at(1), Qt::LeftButton);
        QVERIFY(timer.elapsed() < RESPONSIVE_MS);
        // The name, path and UUID come from the record's cache; only the version, which needs the
        // read, shows a placeholder.
        QCOMPARE(w.widget<QLabel>("device_info")->text(), QStringLiteral("Quillbox 3: 1A2B3"));
        QCOMPARE(w.widget<QLabel>("qb3_path")->text(), QStringLiteral("/dev/hidraw2"));
        QCOMPARE(w.widget<QLabel>("qb3_uuid")->text(),
                 QStringLiteral("1A2B3C4D5E6F70810000000000000002"));
        QCOMPARE(w.widget<QLabel>("qb3_version")->text(), QStringLiteral("reading…"));
        // Passwords and Settings stay disabled until the identity is known.
        QVERIFY(!w.tabs()->isTabEnabled(1));
        QVERIFY(!w.tabs()->isTabEnabled(2));
        QVERIFY(queued_call_delay(w.gui) < RESPONSIVE_MS);

        // A full reload does not wait for the read either.
        timer.restart();
        // The reload returns at once, and its effects come later through the queue.
        w.gui->refresh_devices();
        QVERIFY(timer.elapsed() < RESPONSIVE_MS);
        QVERIFY(queued_call_delay(w.gui) < RESPONSIVE_MS);

        // The answer arrives: the key is listed again and shown with what it told.
        gate->open();
        QVERIFY(w.wait_for_buttons(2));
        QTest::mouseClick(w.gui->device_buttons().at(1), Qt::LeftButton);
        QCOMPARE(w.widget<QLabel>("qb3_version")->text(), QStringLiteral("v1.8.2"));
        QVERIFY(w.tabs()->isTabEnabled(1));
        // No key read ran on the window's thread during the whole test.
        QCOMPARE(apptest::window_thread_reads(), reads_before);
    }

    // A key that cannot be reached is never taken for old firmware: it shows as not readable,
    // with the reason, and is read again when it is selected again.
    void an_unreachable_key_is_not_readable_and_read_again() {
        FakeKey gone = firmware_key("/dev/hidraw1", 1);
        // An I/O fault makes the key Unreadable, not TooOld.
        gone.read_fault = apptest::ReadFault::Io;
        Window w({gone});
        QVERIFY(w.wait_for_buttons(1));
        QCOMPARE(w.gui->selected()->identity(), Identity::Unreadable);
        QCOMPARE(w.widget<QLabel>("qb3_label")->text(),
                 QStringLiteral("Quillbox 3 (not readable)"));
        QCOMPARE(w.widget<QLabel>("qb3_version")->text(), QStringLiteral("n/a"));
        QVERIFY(!w.widget<QLabel>("qb3_variant")->text().contains(QStringLiteral("Update")));
        QCOMPARE(w.status_text(),
                 QStringLiteral("Quillbox 3: 1A2B3 cannot be read: The HID device is gone"));
        QVERIFY(!w.tabs()->isTabEnabled(1));
        QVERIFY(!w.tabs()->isTabEnabled(2));
        // Counts read attempts through their log lines.
        const auto attempts = [] {
            return apptest::log_text().count(QStringLiteral("cannot read the key at /dev/hidraw1"));
        };
        const auto before = attempts();
        // Clicking the already selected unreadable key starts exactly one new read, which fails
        // again.
        QTest::mouseClick(w.gui->device_buttons().front(), Qt::LeftButton);
        QTRY_COMPARE(attempts(), before + 1);
        QVERIFY(w.wait_for_buttons(1));
        QCOMPARE(w.widget<QLabel>("qb3_label")->text(),
                 QStringLiteral("Quillbox 3 (not readable)"));
    }

    // A key that restarts or is plugged back while the user works with it keeps its place in
    // the column, and the window comes back to it and to the tab the user was on.
    void the_chosen_key_and_tab_survive_its_restart() {
        // The middle key and the Settings tab are chosen, and the key's UUID is kept to recognise
        // it later.
        Window w({firmware_key("/dev/hidraw1", 1), firmware_key("/dev/hidraw2", 2),
                  firmware_key("/dev/hidraw3", 3)});
        QVERIFY(w.wait_for_buttons(3));
        QTest::mouseClick(w.gui->device_buttons().at(1), Qt::LeftButton);
        w.tabs()->setCurrentIndex(2);
        const auto chosen = w.gui->selected()->uuid();
        const auto names = [&] {
            QStringList out;
            for (Qb3Button* button : w.gui->device_buttons())
                out << button->data()->path().c_str();
            return out;
        };

        // Unplugged: another key is shown meanwhile.
        w.machine.unplug("/dev/hidraw2");
        QVERIFY(w.wait_for_buttons(2));
        QVERIFY(w.gui->selected()->uuid() != chosen);
        // Plugged back under a new path: the same place, selected again, on its tab.
        w.machine.plug(firmware_key("/dev/hidraw7", 2));
        QVERIFY(w.wait_for_buttons(3));
        // The returning key with UUID 2 is back in the middle, under its new path.
        QCOMPARE(names(), (QStringList{"/dev/hidraw1", "/dev/hidraw7", "/dev/hidraw3"}));
        QCOMPARE(w.gui->selected()->uuid(), chosen);
        QVERIFY(w.gui->device_buttons().at(1)->isChecked());
        // The tab switch back to Settings may come after the buttons, so it is polled.
        QTRY_COMPARE(w.tabs()->currentIndex(), 2);

        // Another key comes: the column is rebuilt, the choice stays.
        w.machine.plug(firmware_key("/dev/hidraw4", 4));
        QVERIFY(w.wait_for_buttons(4));
        QCOMPARE(w.gui->selected()->uuid(), chosen);
        QTRY_COMPARE(w.tabs()->currentIndex(), 2);

        // Going home forgets the choice: the next rebuild shows the first key.
        w.gui->home_button_pressed();
        w.machine.unplug("/dev/hidraw4");
        QVERIFY(w.wait_for_buttons(3));
        // With no remembered choice, the first button's record is selected, on the Overview tab.
        QCOMPARE(w.gui->selected(), w.gui->device_buttons().front()->data());
        QCOMPARE(w.tabs()->currentIndex(), 0);
    }

    // The "kind" column indexes the keys vector in tab_states: 0 current firmware, 1 too old, 2
    // bootloader, 3 Passkey, 4 Passkey bootloader. The "folded" column is the button text in the
    // narrow column.
    void tab_states_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("passwords_visible");
        QTest::addColumn<bool>("passwords_enabled");
        QTest::addColumn<bool>("settings_enabled");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folded");
        QTest::newRow("Quillbox 3") << 0 << true << true << true << "Quillbox 3: 1A2B3"
                                    << "1A2B3";
        QTest::newRow("too old") << 1 << true << false << false << "Quillbox 3: 1A2B3"
                                 << "1A2B3";
        QTest::newRow("Quillbox 3 bootloader") << 2 << true << false << false << "Quillbox 3 (BL)"
                                               << "BL";
        QTest::newRow("Passkey") << 3 << false << false << true << "Quillbox Passkey: 1A2B3"
                                 << "1A2B3";
        QTest::newRow("Passkey bootloader")
            << 4 << false << false << false << "Quillbox Passkey (BL)"
            << "BL";
    }
    void tab_states() {
        QFETCH(int, kind);
        QFETCH(bool, passwords_visible);
        QFETCH(bool, passwords_enabled);
        QFETCH(bool, settings_enabled);
        QFETCH(QString, name);
        QFETCH(QString, folded);
        // All keys share the path "k"; only one is plugged per row.
        const std::vector<FakeKey> keys{firmware_key("k", 1), too_old_key("k", 1),
                                        bootloader_key("k"),
                                        firmware_key("k", 1, quillbox::Model::QBPK),
                                        bootloader_key("k", quillbox::Model::QBPK)};
        Window w({keys.at(static_cast<std::size_t>(kind))});
        QVERIFY(w.wait_for_buttons(1));
        QCOMPARE(w.tabs()->isTabVisible(1), passwords_visible);
        QCOMPARE(w.tabs()->isTabEnabled(1), passwords_enabled);
        QCOMPARE(w.tabs()->isTabEnabled(2), settings_enabled);
        QVERIFY(w.tabs()->isTabEnabled(0));
        QCOMPARE(w.widget<QLabel>("device_info")->text(), name);
        Qb3Button* button = w.gui->device_buttons().front();
        QCOMPARE(button->text(), folded);
        // Going home unfolds the buttons: full name, 178 wide, 32×32 icon, none checked.
        w.gui->home_button_pressed();
        QCOMPARE(button->text(), name);
        QCOMPARE(button->width(), 178);
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QVERIFY(!button->isChecked());
    }

    // Without a web browser the help button shows the address, with a button that copies it.
    void help_without_a_browser_shows_the_address() {
        Window w;
        QList<QUrl> opened;
        bool browser = true;
        // The opener stands in for the desktop's URL handler, and its return value tells the
        // window whether a browser opened the address.
        w.gui->set_url_opener([&](const QUrl& url) {
            opened << url;
            return browser;
        });
        QTest::mouseClick(w.widget<QPushButton>("btn_dial_help"), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        // When the opener succeeds, no address box is created.
        QVERIFY(!w.widget<QMessageBox>("help_address"));

        browser = false;
        QTest::mouseClick(w.widget<QPushButton>("btn_dial_help"), Qt::LeftButton);
        auto* box = w.widget<QMessageBox>("help_address");
        QVERIFY(box != nullptr);
        QTRY_VERIFY(box->isVisible());
        // The box shows the same address the opener was given.
        QVERIFY(box->text().contains(opened.back().toString()));
        box->findChild<QPushButton*>(QStringLiteral("copy_address"))->click();
        // The copy button puts that address on the system clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), opened.back().toString());
    }

    void home_page_and_back() {
        Window w({firmware_key("/dev/hidraw1", 7)});
        QVERIFY(w.wait_for_buttons(1));
        QTest::mouseClick(w.widget<QPushButton>("btn_home"), Qt::LeftButton);
        QVERIFY(!w.gui->selected());
        QVERIFY(w.gui->welcome_tab().isVisible());
        QVERIFY(!w.tabs()->isVisible());
        QVERIFY(w.widget<QLabel>("device_info")->text().isEmpty());
        QVERIFY(!w.widget<QPushButton>("pin_icon")->isVisible());
        QCOMPARE(w.widget<QLabel>("main_logo")->size(), QSize(190, 200));
        QVERIFY(w.gui->device_buttons().front()->styleSheet().contains(
            QStringLiteral("font-size: 12px")));
        QTest::mouseClick(w.gui->device_buttons().front(), Qt::LeftButton);
        QVERIFY(w.tabs()->isVisible());
        QVERIFY(w.gui->device_buttons().front()->isChecked());
        QVERIFY(w.gui->device_buttons().front()->styleSheet().contains(
            QStringLiteral("font-size: 10px")));
    }

    void pin_icon_follows_the_passwords_tab() {
        Window w({firmware_key("/dev/hidraw1", 7)});
        QVERIFY(w.wait_for_buttons(1));
        auto* pin = w.widget<QPushButton>("pin_icon");
        // The pin icon is shown only while the Passwords tab (index 1) is current.
        QVERIFY(!pin->isVisible());
        w.tabs()->setCurrentIndex(1);
        QVERIFY(pin->isVisible());
        w.tabs()->setCurrentIndex(2);
        QVERIFY(!pin->isVisible());
    }

    void switching_tabs_does_not_reload_the_record() {
        Window w({firmware_key("/dev/hidraw1", 7)});
        QVERIFY(w.wait_for_buttons(1));
        auto* path = w.widget<QLabel>("qb3_path");
        // Overwrites the label so any reload of the Overview would be visible.
        path->setText(QStringLiteral("untouched"));
        w.tabs()->setCurrentIndex(2);
        w.tabs()->setCurrentIndex(0);
        // Switching tabs left the label alone, so the record was not shown again.
        QCOMPARE(path->text(), QStringLiteral("untouched"));
        // Showing the key again forces the overview.
        w.gui->show_device(w.gui->selected());
        QCOMPARE(path->text(), QStringLiteral("/dev/hidraw1"));
    }

    void plugging_and_unplugging() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        w.machine.plug(firmware_key("/dev/hidraw2", 2));
        QVERIFY(w.wait_for_buttons(2));
        // A second key joining keeps the first key selected.
        QCOMPARE(w.gui->selected(), w.gui->device_buttons().front()->data());
        // Two keys leave, reported by one event: both go in one pass.
        w.machine.unplug("/dev/hidraw1", false);
        w.machine.unplug("/dev/hidraw2");
        QVERIFY(w.wait_for_buttons(0));
        QVERIFY(w.gui->welcome_tab().isVisible());
        QVERIFY(w.widget<QLabel>("label_insert_Quillbox")->isVisible());
        QVERIFY(apptest::log_text().contains(
            QStringLiteral("qb3 disconnected: [DeviceData(path=/dev/hidraw1")));
    }

    void unplugging_the_key_under_update_keeps_its_record() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        const DeviceDataPtr record = w.gui->selected();
        record->set_updating(true);
        w.machine.unplug("/dev/hidraw1");
        // The record under update is kept although its key left; the window's attempt to remove it
        // is logged as failed.
        QTRY_VERIFY(apptest::log_text().contains(QStringLiteral("failed removing device")));
        QCOMPARE(w.gui->device_manager().records(), std::vector<DeviceDataPtr>{record});
        // It comes back as a bootloader during its update: nothing changes.
        w.machine.plug(bootloader_key("/dev/hidraw5"));
        // A fixed wait, because the expected outcome is that nothing changes and there is no event
        // to wait for.
        QTest::qWait(300);
        QCOMPARE(w.gui->device_manager().records(), std::vector<DeviceDataPtr>{record});
    }

    void busy_cursor_waits_100_ms() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        auto* home = w.widget<QPushButton>("btn_home");
        // A short busy period leaves everything as it was.
        w.gui->set_busy(true);
        QTest::qWait(40);
        w.gui->set_busy(false);
        QTest::qWait(120);
        QCOMPARE(w.gui->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(w.tabs()->isEnabled());
        // Nested periods: wait cursor after 100 ms, until the last one ends.
        w.gui->set_busy(true);
        w.gui->set_busy(true);
        QVERIFY(w.tabs()->isEnabled());
        QTRY_COMPARE(w.gui->cursor().shape(), Qt::WaitCursor);
        QVERIFY(!w.tabs()->isEnabled());
        QVERIFY(!home->isEnabled());
        w.gui->set_busy(false);
        QVERIFY(!w.tabs()->isEnabled());
        // Ending the last period restores the cursor and controls at once, without a delay.
        w.gui->set_busy(false);
        QCOMPARE(w.gui->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(w.tabs()->isEnabled());
        QVERIFY(home->isEnabled());
    }

    // Each job counts as a busy period while it runs. Two 30 ms jobs end below the 100 ms delay,
    // while a 400 ms job crosses it and shows the wait cursor until it ends.
    void worker_jobs_drive_the_busy_state() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        Worker* worker = w.gui->overview().worker();
        run_on<SleepingJob>(worker, 30);
        run_on<SleepingJob>(worker, 30);
        QTRY_COMPARE(w.gui->busy_count(), 0);
        run_on<SleepingJob>(worker, 400);
        QTRY_COMPARE(w.gui->cursor().shape(), Qt::WaitCursor);
        // Allows up to 3 s for the 400 ms job to finish and the count to drop.
        QTRY_COMPARE_WITH_TIMEOUT(w.gui->busy_count(), 0, 3000);
        QCOMPARE(w.gui->cursor().shape(), Qt::ArrowCursor);
    }

    void touch_indication() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        TouchIndicator& touch = w.gui->touch_indicator();
        Qb3Button* button = w.gui->device_buttons().front();
        const QString request = QStringLiteral("Press your Quillbox to confirm...");

        // A quick touch: the button pulses, the text never shows.
        touch.start();
        QCOMPARE(button->animation()->state(), QAbstractAnimation::Running);
        QCOMPARE(button->toolTip(), QStringLiteral("touch your Quillbox 3"));
        QTest::qWait(500);
        QVERIFY(w.status_text().isEmpty());
        touch.stop();
        QCOMPARE(button->animation()->state(), QAbstractAnimation::Stopped);
        // Stopping resets the pulse effect to zero strength and clears the tooltip.
        QCOMPARE(button->effect()->strength(), 0.0);
        QVERIFY(button->toolTip().isEmpty());
        // About 850 ms after the start, past the 750 ms delay, the text still has not appeared, so
        // stop() cancelled it.
        QTest::qWait(350);
        QVERIFY(w.status_text().isEmpty());

        // A slow touch: the text after 750 ms, for 15 s; two starts and one stop end it.
        touch.start();
        // A second start does not stack: one stop() below ends the indication.
        touch.start();
        QTRY_COMPARE_WITH_TIMEOUT(w.status_text(), request, 1500);
        // The request stays on the info box for 15 s unless stopped.
        QCOMPARE(w.gui->info_box().hide_timer().interval(), 15000);
        touch.stop();
        QVERIFY(w.status_text().isEmpty());
        QVERIFY(touch.active_button() == nullptr);

        // Another status that replaced the request stays after the stop.
        touch.start();
        QTRY_COMPARE_WITH_TIMEOUT(w.status_text(), request, 1500);
        // The request is replaced by another status before the stop.
        w.gui->info_box().set_status(QStringLiteral("Credential saved"));
        touch.stop();
        // stop() clears only its own request, not a status that replaced it.
        QCOMPARE(w.status_text(), QStringLiteral("Credential saved"));
    }

    void touch_indication_forgets_destroyed_buttons() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        TouchIndicator& touch = w.gui->touch_indicator();
        touch.start();
        QVERIFY(touch.active_button() != nullptr);
        // After the rebuild, the indicator no longer refers to the destroyed button.
        w.gui->update_devices();  // rebuilds every button
        QVERIFY(touch.active_button() == nullptr);
        touch.start();
        // A new start picks the rebuilt button.
        QCOMPARE(touch.active_button(), w.gui->device_buttons().front());
        touch.stop();
    }

    void touch_animation_ends_by_itself_after_30_pulses() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        Qb3Button* button = w.gui->device_buttons().front();
        // 60000 ms in total is 30 pulses of 2000 ms each.
        QCOMPARE(button->animation()->totalDuration(), 60000);
        button->start_touch();
        // 50 ms before the end, so the animation must stop by itself shortly after.
        button->animation()->setCurrentTime(59950);
        QTRY_COMPARE(button->animation()->state(), QAbstractAnimation::Stopped);
    }

    void unhandled_failure_in_a_worker_opens_the_error_dialog() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        // The job throws on the worker's thread; the failure must reach the dialog on the window.
        run_on<BrokenJob>(w.gui->overview().worker());
        QTRY_COMPARE(w.gui->findChildren<ErrorDialog*>().size(), 1);
        ErrorDialog* dialog = w.gui->findChildren<ErrorDialog*>().front();
        QVERIFY(dialog->isVisible());
        const QString details =
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("textEditDetails"))->toPlainText();
        QVERIFY(details.contains(
            QStringLiteral("quillbox::ValueError: Invalid component in firmware version: x.1.2")));
        // The details name the exception type, its message and the job that threw it.
        QVERIFY(details.contains(QStringLiteral("job BrokenJob")));
        QVERIFY(apptest::log_text().contains(QStringLiteral("Unhandled exception")));
        // The window is not left busy.
        QTRY_COMPARE(w.gui->busy_count(), 0);
        QVERIFY(w.tabs()->isEnabled());
        QCOMPARE(w.gui->findChildren<ErrorDialog*>().size(), 1);
    }

    void unhandled_failure_on_the_window_thread_opens_the_error_dialog() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        // A throw from an event handled on the window's thread also opens the dialog and leaves
        // the window open.
        QTimer::singleShot(0, w.gui, [] { throw quillbox::IoError("The device is gone"); });
        QTRY_COMPARE(w.gui->findChildren<ErrorDialog*>().size(), 1);
        QVERIFY(w.gui->isVisible());
    }

    void closing_while_a_job_runs() {
        Window w({firmware_key("/dev/hidraw1", 1)});
        QVERIFY(w.wait_for_buttons(1));
        // Taken before the close, since the worker may be gone afterwards.
        QThread* worker_thread = w.gui->overview().worker()->thread();
        run_on<SleepingJob>(w.gui->overview().worker(), 300);
        // The job is running when the close is requested.
        QTRY_COMPARE(w.gui->busy_count(), 1);
        QVERIFY(w.gui->close());
        // The close waited for the job and the thread.
        QVERIFY(worker_thread->isFinished());
        // The window is destroyed after the close, which the QPointer sees as null.
        QTRY_VERIFY(w.gui.isNull());
    }
};

QUILLBOX_APP_TEST_MAIN(GuiTest)
#include "gui_test.moc"
