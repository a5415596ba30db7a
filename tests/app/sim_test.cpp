// The window over the real device layer and virtual keys: listing, names, tab states, hot-plug and
// a key that reboots into its bootloader and back.
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "quillbox/cantrel/device.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"
#include "sim/core/server/server.hpp"
#include "sim/core/simulator.hpp"
#include "support/app_test.hpp"

using namespace quillboxapp;
using namespace std::chrono_literals;
using quillbox::sim::KeyDescription;

namespace {

// A Quillbox 3 description with a 50 ms reboot delay, so tests that switch the key into and out of
// its bootloader see the change quickly; all other fields keep their defaults.
KeyDescription qb3(std::string id) {
    KeyDescription key;
    key.id = std::move(id);
    key.reboot_delay = 50ms;
    return key;
}

// A Passkey built on the same base, with the NRF52 variant.
KeyDescription qbpk(std::string id) {
    KeyDescription key = qb3(std::move(id));
    key.model = quillbox::Model::QBPK;
    key.variant = quillbox::cantrel::AdminAppVariant::NRF52;
    return key;
}

// A window whose keys are virtual, reached through the device layer as real ones would be.
class SimWindow {
  public:
    // Keys are added before the platform is installed and the window is created, so the window's
    // first scan already finds them.
    explicit SimWindow(const std::vector<KeyDescription>& keys) {
        for (const KeyDescription& key : keys)
            simulator.add_key(key);
        // The device layer goes through the simulator for as long as this ScopedPlatform lives.
        platform_ = std::make_unique<quillbox::platform::ScopedPlatform>(simulator.platform());
        gui = new GUI(*qApp, apptest::log_file());
    }
    // The window is destroyed first, while the simulator platform is still installed; if a test
    // already deleted it, the QPointer is null and this delete does nothing.
    ~SimWindow() {
        delete gui.data();
        platform_.reset();
    }

    // Waits up to 5 s until the button names match the list, in order, and the identities are
    // shown.
    bool wait_for_names(const QStringList& names) {
        return QTest::qWaitFor(
            [&] { return button_names() == names && apptest::identities_shown(*gui); }, 5000);
    }
    QStringList button_names() const {
        QStringList names;
        for (Qb3Button* button : gui->device_buttons())
            names << button->data()->name();
        return names;
    }
    QString text(const char* name) const {
        return gui->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QTabWidget* tabs() const { return gui->findChild<QTabWidget*>(QStringLiteral("tabs")); }
    // Button names show the first five characters of the key's uuid, either the one set in its
    // description or the one derived from its id; for example, a uuid starting 1A2B3C4D gives
    // "1A2B3".
    QString prefix(std::string_view id) const {
        return QString::fromStdString(simulator.key(id)
                                          .description()
                                          .uuid.value_or(quillbox::sim::derived_uuid(id))
                                          .to_string())
            .left(5);
    }

    quillbox::sim::Simulator simulator;
    // A QPointer, so it becomes null when a test deletes the window itself.
    QPointer<GUI> gui;

  private:
    std::unique_ptr<quillbox::platform::ScopedPlatform> platform_;
};

}  // namespace

class SimTest : public QObject {
    Q_OBJECT
  private slots:
    void one_key() {
        KeyDescription key = qb3("key1");
        // The expected name "Quillbox 3: 1A2B3" is the first five characters of this uuid's string
        // form.
        key.uuid = quillbox::Uuid(0x1A2B3C4D00000000ULL, 0x42);
        key.variant = quillbox::cantrel::AdminAppVariant::NRF52;
        SimWindow w({key});
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: 1A2B3")}));
        QCOMPARE(w.text("qb3_label"), QStringLiteral("Quillbox 3"));
        QCOMPARE(w.text("qb3_uuid"), QStringLiteral("1A2B3C4D000000000000000000000042"));
        QCOMPARE(w.text("qb3_version"), QStringLiteral("v1.8.2"));
        QCOMPARE(w.text("qb3_variant"), QStringLiteral("NRF52"));
        QCOMPARE(w.text("qb3_status"), QStringLiteral("ok"));
        QCOMPARE(w.text("qb3_path"),
                 QString::fromStdString(w.simulator.key("key1").device()->path));
        QVERIFY(w.gui->findChild<QPushButton*>(QStringLiteral("btn_update"))->isEnabled());
        // Tab 1 is enabled for a key that runs current firmware.
        QVERIFY(w.tabs()->isTabEnabled(1));
    }

    void two_keys() {
        // The Passkey is added first, yet the expected list puts the Quillbox 3 first, so the
        // listing order is not the order of adding.
        SimWindow w({qbpk("pk"), qb3("q3")});
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: ") + w.prefix("q3"),
                                  QStringLiteral("Quillbox Passkey: ") + w.prefix("pk")}));
        // Both keys tell their identity, so an update follows the chosen one beside the other.
        QVERIFY(w.gui->findChild<QPushButton*>(QStringLiteral("btn_update"))->isEnabled());
        // The options button must not carry the remove-other-devices hint, since both keys are
        // identified.
        QVERIFY(w.gui->findChild<QPushButton*>(QStringLiteral("btn_more_options"))->toolTip() !=
                QStringLiteral(
                    "Please remove all Quillbox devices except the one you want to update."));
        // The Passkey has no Passwords tab.
        QTest::mouseClick(w.gui->device_buttons().back(), Qt::LeftButton);
        // Tab 1 is hidden for the Passkey while tab 2 stays enabled.
        QVERIFY(!w.tabs()->isTabVisible(1));
        QVERIFY(w.tabs()->isTabEnabled(2));
    }

    // Each profile is firmware too old to give a full status, from a status without variant down
    // to no status command.
    void too_old_firmware_data() {
        QTest::addColumn<int>("profile");
        QTest::newRow("status without variant")
            << static_cast<int>(quillbox::sim::FirmwareProfile::ShortStatus4);
        QTest::newRow("status with init status only")
            << static_cast<int>(quillbox::sim::FirmwareProfile::ShortStatus1);
        QTest::newRow("no status command")
            << static_cast<int>(quillbox::sim::FirmwareProfile::NoStatus);
    }
    void too_old_firmware() {
        QFETCH(int, profile);
        KeyDescription key = qb3("old");
        key.profile = static_cast<quillbox::sim::FirmwareProfile>(profile);
        key.version_format = quillbox::sim::VersionFormat::Packed;
        SimWindow w({key});
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: ") + w.prefix("old")}));
        // Tab 1 stays visible but disabled, and tab 2 is disabled too.
        QVERIFY(w.tabs()->isTabVisible(1));
        QVERIFY(!w.tabs()->isTabEnabled(1));
        QVERIFY(!w.tabs()->isTabEnabled(2));
        QCOMPARE(w.text("qb3_label"), QStringLiteral("Quillbox 3 (old firmware)"));
        QCOMPARE(w.text("qb3_variant"),
                 QStringLiteral("Update Your Quillbox 3 for full functionality"));
    }

    void key_without_uuid() {
        KeyDescription key = qb3("anonymous");
        key.has_uuid = false;
        SimWindow w({key});
        // A key that reports no uuid shows "n/a" both in its button name and in the uuid label.
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: n/a")}));
        QCOMPARE(w.text("qb3_uuid"), QStringLiteral("n/a"));
    }

    void plug_and_unplug() {
        SimWindow w({qb3("first")});
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: ") + w.prefix("first")}));
        w.simulator.add_key(qb3("second"));
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: ") + w.prefix("first"),
                                  QStringLiteral("Quillbox 3: ") + w.prefix("second")}));
        w.simulator.key("first").unplug();
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: ") + w.prefix("second")}));
        w.simulator.key("second").unplug();
        QVERIFY(w.wait_for_names({}));
        // With no key left, the prompt to insert a key is shown.
        QVERIFY(w.gui->findChild<QLabel*>(QStringLiteral("label_insert_Quillbox"))->isVisible());
    }

    void key_in_its_bootloader_and_back() {
        SimWindow w({qb3("key1")});
        const QString name = QStringLiteral("Quillbox 3: ") + w.prefix("key1");
        QVERIFY(w.wait_for_names({name}));
        // The key restarts into its bootloader after a touch, as an update does.
        w.gui->selected()->open()->admin().reboot(quillbox::cantrel::BootMode::BOOTROM);
        // In its bootloader the key is named with "(BL)" and no uuid prefix; its button reads only
        // "BL" at first and shows the full name after going home.
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3 (BL)")}));
        QCOMPARE(w.gui->device_buttons().front()->text(), QStringLiteral("BL"));
        QCOMPARE(w.text("qb3_label"), QStringLiteral("Quillbox 3 Bootloader"));
        QCOMPARE(w.text("qb3_uuid"), QStringLiteral("n/a"));
        QCOMPARE(w.text("qb3_version"), QStringLiteral("n/a"));
        QVERIFY(!w.tabs()->isTabEnabled(1));
        QVERIFY(!w.tabs()->isTabEnabled(2));
        w.gui->home_button_pressed();
        QCOMPARE(w.gui->device_buttons().front()->text(), QStringLiteral("Quillbox 3 (BL)"));
        // It leaves the bootloader and is a firmware-mode key again.
        w.simulator.key("key1").restart();
        QVERIFY(w.wait_for_names({name}));
        QCOMPARE(w.text("qb3_version"), QStringLiteral("v1.8.2"));
    }

    // Closing the window while a job waits for a touch cancels the wait on the key (CTAPHID
    // CANCEL) instead of waiting for the key's time-out.
    void closing_while_a_job_waits_for_a_touch() {
        KeyDescription key = qb3("key1");
        // A manual touch policy keeps the key waiting for a touch that never comes, which holds
        // the job open.
        key.touch = quillbox::sim::TouchPolicy::manual();
        SimWindow w({key});
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: ") + w.prefix("key1")}));
        const DeviceDataPtr record = w.gui->selected();
        auto& settings = dynamic_cast<SettingsTab&>(w.gui->view(GUI::SETTINGS_TAB));
        // Emitting the settings tab's signal starts a FIDO reset job for the record, as the tab's
        // own button would.
        emit settings.trigger_fido_reset(record);
        // The job is waiting once the key has seen exactly one touch request.
        QVERIFY(QTest::qWaitFor([&] { return w.simulator.key("key1").touch_requests() == 1; }));

        QElapsedTimer timer;
        timer.start();
        QVERIFY(w.gui->close());
        // Deleting through the QPointer leaves w.gui null, so SimWindow's destructor does not
        // delete it a second time.
        delete w.gui.data();
        const qint64 closing_ms = timer.elapsed();
        qInfo("closing took %lld ms", static_cast<long long>(closing_ms));
        QVERIFY2(closing_ms < 1000, qPrintable(QString::number(closing_ms)));
        // The key no longer waits: it answers the next program at once.
        timer.restart();
        // A new connection that answers within a second shows that the key is no longer waiting.
        QCOMPARE(record->open()->uuid(), record->uuid());
        QVERIFY(timer.elapsed() < 1000);
    }

    // The daemon stops and comes back under a running window: the window finds its keys again
    // and follows plugging and unplugging as before.
    void the_window_follows_a_restarted_daemon() {
        // The daemon test serves the simulator over a socket in a temporary directory instead of
        // installing it directly.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("sim.sock")).toStdString();
        quillbox::sim::Simulator simulator;
        simulator.add_key(qb3("first"));
        // The server runs on its own thread; the destructor calls stop before join, so the thread
        // can finish before it is joined.
        struct Daemon {
            Daemon(quillbox::sim::Simulator& simulator, const std::string& path)
                : server(simulator, path), thread([this] { server.run(); }) {}
            ~Daemon() {
                server.stop();
                thread.join();
            }
            quillbox::sim::Server server;
            std::thread thread;
        };
        auto daemon = std::make_unique<Daemon>(simulator, path);
        // The platform talks to the socket path rather than to the in-process simulator.
        quillbox::platform::ScopedPlatform scoped(
            quillbox::platform::make_simulator_platform(path));
        // gui is declared last and so is destroyed first, before the platform and the daemon; it
        // is also reset explicitly at the end.
        std::unique_ptr<GUI> gui(new GUI(*qApp, apptest::log_file()));
        const auto names = [&] {
            QStringList out;
            for (Qb3Button* button : gui->device_buttons())
                out << button->data()->name();
            return out;
        };
        // These keys have no explicit uuid, so their name prefix comes from the uuid derived from
        // the id.
        const auto prefix = [&](const char* id) {
            return QStringLiteral("Quillbox 3: ") +
                   QString::fromStdString(quillbox::sim::derived_uuid(id).to_string()).left(5);
        };
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{prefix("first")}, 5000);

        // Destroying the daemon stops the server and joins its thread while the window keeps
        // running.
        daemon.reset();
        // A key comes while the daemon is away; the window learns of it once it is back.
        simulator.add_key(qb3("second"));
        // The pause keeps the daemon away long enough for the window to notice that it is gone.
        QTest::qWait(300);
        daemon = std::make_unique<Daemon>(simulator, path);
        // Finding the keys again after the daemon is back is given a longer 10 s timeout.
        QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{prefix("first"), prefix("second")}), 10000);
        QVERIFY(apptest::log_text().contains(
            QStringLiteral("Hot-plug events from the key simulator resumed")));

        simulator.key("first").unplug();
        QTRY_COMPARE_WITH_TIMEOUT(names(), QStringList{prefix("second")}, 5000);
        // Plugging the same key back in restores both names in their former order.
        simulator.key("first").plug();
        QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{prefix("first"), prefix("second")}), 5000);
        gui.reset();
    }

    void jobs_open_their_own_connection() {
        SimWindow w({qb3("key1")});
        QVERIFY(w.wait_for_names({QStringLiteral("Quillbox 3: ") + w.prefix("key1")}));
        const DeviceDataPtr record = w.gui->selected();
        {
            // The connection is scoped so that it is closed before the key is unplugged.
            auto device = record->open();
            QCOMPARE(device->uuid(), record->uuid());
        }
        w.simulator.key("key1").unplug();
        try {
            // Each open() makes a new connection, so it fails once the key has vanished, with an
            // error whose text names the model.
            record->open();
            QFAIL("a vanished key was opened");
        } catch (const quillbox::Error& e) {
            QVERIFY(QString::fromUtf8(e.what()).startsWith(
                QStringLiteral("Failed to open Quillbox 3 device ")));
        }
    }
};

QUILLBOX_APP_TEST_MAIN(SimTest)
#include "sim_test.moc"
