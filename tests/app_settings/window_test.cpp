// The Settings tab in the main window over virtual keys: it shows the selected key when its tab
// is chosen, and it is closed to a key in its bootloader, which cannot answer it.
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>

#include <chrono>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/secrets_tab/pin_cache.hpp"
#include "quillboxapp/secrets_tab/secrets_tab.hpp"
#include "quillboxapp/secrets_tab/worker.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"
#include "settings_fixture.hpp"

using namespace settings_test;
using namespace std::chrono_literals;
using quillboxapp::GUI;
using quillboxapp::SettingsTab;

namespace {

constexpr int SETTINGS_TAB = 2;
using Window = SettingsWindow;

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

    // A Passwords PIN changed or reset on the Settings tab is never sent again from the
    // Passwords tab's cache (a wrong PIN costs one of the key's tries): that key's cached PIN
    // is forgotten, another key's stays.
    void a_passwords_pin_change_forgets_that_keys_cached_pin() {
        Window w({qb3_key({}, {{"pin", "1234"}}), qb3_key({}, {{"pin", "9999"}})});
        QVERIFY(w.wait_for_keys(2));
        auto& secrets = dynamic_cast<quillboxapp::SecretsTab&>(w.gui->view(1));
        quillboxapp::PinCache& cache = secrets.secrets_worker().pin_cache();
        const auto first = w.gui->device_buttons().at(0)->data();
        const auto second = w.gui->device_buttons().at(1)->data();
        const auto cache_pin = [&](const quillboxapp::DeviceDataPtr& key, const char* pin) {
            cache.update(*key, quillbox::SecureBytes(std::string_view(pin)));
            QVERIFY(cache.get(*key));
        };
        const auto settle = [&] {
            return QTest::qWaitFor([&] { return w.gui->busy_count() == 0; }, 10000);
        };

        cache_pin(first, "1234");
        emit w.settings().trigger_passwords_reset(second);
        QVERIFY(settle());
        QVERIFY(cache.get(*first));

        emit w.settings().trigger_passwords_change_pw(first, "1234", "5678");
        QVERIFY(QTest::qWaitFor([&] { return !cache.has_pin(); }, 10000));
        QVERIFY(settle());
        // The change itself took the right old PIN once: no try was spent.
        QCOMPARE(quillbox::qb3::SecretsApp(*first->open()).select().pin_attempt_counter,
                 std::optional<std::uint64_t>(8));

        cache_pin(first, "5678");
        emit w.settings().trigger_passwords_reset(first);
        QVERIFY(QTest::qWaitFor([&] { return !cache.has_pin(); }, 10000));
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
