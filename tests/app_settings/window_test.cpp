// The Settings tab in the main window over virtual keys: it shows the selected key when its tab
// is chosen, and it is closed to a key in its bootloader, which cannot answer it.
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>

#include <chrono>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"
#include "settings_fixture.hpp"

using namespace settings_test;
using namespace std::chrono_literals;
using quillboxapp::GUI;
using quillboxapp::SettingsTab;

namespace {

constexpr int SETTINGS_TAB = 2;

class Window {
  public:
    explicit Window(std::vector<quillbox::sim::KeyDescription> keys) {
        for (auto& key : keys) {
            key.reboot_delay = 50ms;
            simulator.add_key(std::move(key));
        }
        scoped_ = std::make_unique<quillbox::platform::ScopedPlatform>(simulator.platform());
        gui = new GUI(*qApp, apptest::log_file());
    }
    ~Window() {
        delete gui.data();
        scoped_.reset();
    }

    QTabWidget* tabs() const { return gui->findChild<QTabWidget*>(QStringLiteral("tabs")); }
    SettingsTab& settings() const { return dynamic_cast<SettingsTab&>(gui->view(SETTINGS_TAB)); }
    bool wait_for_keys(std::size_t count) {
        return QTest::qWaitFor(
            [&] {
                return gui->device_buttons().size() == count && apptest::identities_shown(*gui);
            },
            5000);
    }

    quillbox::sim::Simulator simulator;
    QPointer<GUI> gui;

  private:
    std::unique_ptr<quillbox::platform::ScopedPlatform> scoped_;
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT
  private slots:
    void settings_show_the_selected_key() {
        Window w({qb3_key({{"pin", "123456"}}), qbpk_key()});
        QVERIFY(w.wait_for_keys(2));
        QVERIFY(w.tabs()->isTabEnabled(SETTINGS_TAB));
        QCOMPARE(w.tabs()->tabText(SETTINGS_TAB), QStringLiteral("Settings"));
        w.tabs()->setCurrentIndex(SETTINGS_TAB);
        SettingsTab& tab = w.settings();
        QCOMPARE(tab.data(), w.gui->selected());
        QVERIFY(!tab.item(State::Passwords)->isHidden());

        // The Passkey: only FIDO2.
        QTest::mouseClick(w.gui->device_buttons().at(1), Qt::LeftButton);
        w.tabs()->setCurrentIndex(SETTINGS_TAB);
        QCOMPARE(tab.data(), w.gui->selected());
        QCOMPARE(tab.data()->model(), quillbox::Model::QBPK);
        QVERIFY(tab.item(State::Passwords)->isHidden());
        tab.show_entry(tab.item(State::Fido));
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto* value = tab.findChild<QLabel*>(QStringLiteral("value_0"));
                return value->isVisible() && value->text() == QStringLiteral("no");
            },
            5000));
    }

    void a_key_in_its_bootloader_closes_the_settings() {
        Window w({qb3_key()});
        QVERIFY(w.wait_for_keys(1));
        QVERIFY(w.tabs()->isTabEnabled(SETTINGS_TAB));
        w.gui->selected()->open()->admin().reboot(quillbox::cantrel::BootMode::BOOTROM);
        QVERIFY(QTest::qWaitFor(
            [&] { return w.gui->selected() && w.gui->selected()->is_bootloader(); }, 5000));
        QVERIFY(!w.tabs()->isTabEnabled(1));
        QVERIFY(!w.tabs()->isTabEnabled(SETTINGS_TAB));
        // Back in its firmware, the key gets its tabs again.
        w.simulator.key("key1").restart();
        QVERIFY(QTest::qWaitFor(
            [&] { return w.gui->selected() && !w.gui->selected()->is_bootloader(); }, 5000));
        QVERIFY(w.tabs()->isTabEnabled(SETTINGS_TAB));
    }
};

QUILLBOX_APP_TEST_MAIN(WindowTest)
#include "window_test.moc"
