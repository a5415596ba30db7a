// The window from the keyboard alone: the order in which Tab walks every form, and the shortcuts
// for what no focusable control reaches (keys in the column, refresh, add, copy, home).
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "quillbox/bytes.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/welcome_tab.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"
#include "support/secrets_fixture.hpp"

using namespace quillboxapp;
using nlohmann::json;

namespace {

template <class T = QWidget>
T* widget(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
}

bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

bool settled(const GUI& gui) {
    return QTest::qWaitFor([&] { return gui.busy_count() == 0; }, 5000);
}

// The object names of the widgets Tab visits in one round, from the home button on. A widget that
// takes the focus while nothing of it can be seen is named "invisible:NAME".
QStringList tab_round(QWidget* window) {
    QWidget* first = widget(window, "btn_home");
    first->setFocus(Qt::TabFocusReason);
    QStringList names{first->objectName()};
    for (int step = 0; step < 100; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr || now == first)
            break;
        const bool seen = now->isVisible() && !now->visibleRegion().isEmpty();
        names << (seen ? now->objectName() : QStringLiteral("invisible:") + now->objectName());
    }
    return names;
}

const json BANK = {{"name", "bank"}, {"kind", "PWS"}, {"login", "anna"}, {"password", "hunter2"}};

// A window on one virtual Quillbox 3 with a password credential, active and settled.
class SimWindow {
  public:
    SimWindow() : key(json{{"credentials", {BANK}}}), gui(new GUI(*qApp, apptest::log_file())) {}
    ~SimWindow() { delete gui.data(); }

    bool ready() {
        return activate(gui) &&
               QTest::qWaitFor(
                   [&] {
                       return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui);
                   },
                   5000) &&
               settled(*gui);
    }
    QTabWidget* tabs() const { return widget<QTabWidget>(gui, "tabs"); }
    QListWidget* credentials() const { return widget<QListWidget>(gui, "secrets_list"); }
    // Opens the Passwords tab and shows the first credential.
    bool show_first_credential() {
        tabs()->setCurrentIndex(GUI::PASSWORDS_TAB);
        if (!QTest::qWaitFor([&] { return credentials() && credentials()->count() > 0; }, 5000))
            return false;
        QListWidget* list = credentials();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        return QTest::qWaitFor(
                   [&] { return !widget<QLineEdit>(gui, "password")->text().isEmpty(); }, 5000) &&
               settled(*gui);
    }

    secretstest::SimKey key;
    QPointer<GUI> gui;
};

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
  private slots:
    // Tab goes through every control the user sees, in reading order (the column, the tabs, then
    // the form from top to bottom and left to right), and into nothing hidden or folded away.
    void tab_walks_every_form_in_reading_order() {
        secretstest::SimKey key(json{{"credentials", {BANK}}});
        key.key().unplug();
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file());
        QVERIFY(activate(gui));
        QVERIFY(QTest::qWaitFor([&] { return gui->startup_scan_done(); }, 5000));
        QCOMPARE(tab_round(gui),
                 (QStringList{"btn_home", "btn_dial_help", "CheckUpdate", "buttonSaveLog"}));

        key.key().plug();
        QVERIFY(QTest::qWaitFor(
            [&] { return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui); },
            5000));
        QVERIFY(settled(*gui));
        const QStringList window{"btn_home", "qt_tabwidget_tabbar"};
        QCOMPARE(tab_round(gui), (window + QStringList{"btn_update", "btn_more_options"}));
        widget<QPushButton>(gui, "btn_more_options")->click();
        QCOMPARE(tab_round(gui),
                 (window + QStringList{"btn_update", "btn_more_options", "btn_update_with_file"}));

        auto* tabs = widget<QTabWidget>(gui, "tabs");
        tabs->setCurrentIndex(GUI::PASSWORDS_TAB);
        auto* list = widget<QListWidget>(gui, "secrets_list");
        QTRY_COMPARE(list->count(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        QTRY_VERIFY(!widget<QLineEdit>(gui, "password")->text().isEmpty());
        QVERIFY(settled(*gui));
        const QStringList list_column{"search", "secrets_list", "is_protected", "btn_add",
                                      "btn_refresh"};
        QCOMPARE(tab_round(gui), (window + list_column +
                                  QStringList{"username", "password", "comment", "btn_edit"}));
        widget<QPushButton>(gui, "btn_add")->click();
        QVERIFY(settled(*gui));
        QCOMPARE(tab_round(gui),
                 (window + list_column +
                  QStringList{"name", "username", "password", "comment", "select_algorithm", "otp",
                              "is_pin_protected", "is_touch_protected", "btn_paste_link",
                              "btn_scan_qr", "btn_abort"}));
        widget<QComboBox>(gui, "select_algorithm")->setCurrentText("HOTP");
        QVERIFY(settled(*gui));
        // An HOTP credential adds the hash, the digits and the counter, in the row order.
        QCOMPARE(tab_round(gui),
                 (window + list_column +
                  QStringList{"name", "username", "password", "comment", "select_algorithm", "otp",
                              "select_hash", "select_digits", "counter", "is_pin_protected",
                              "is_touch_protected", "btn_paste_link", "btn_scan_qr", "btn_abort"}));
        widget<QPushButton>(gui, "btn_abort")->click();

        tabs->setCurrentIndex(GUI::SETTINGS_TAB);
        auto* tree = widget<QTreeWidget>(gui, "settings_tree");
        QTRY_VERIFY(tree != nullptr && tree->isVisible());
        QVERIFY(settled(*gui));
        QCOMPARE(tab_round(gui), (window + QStringList{"settings_tree"}));
        // The FIDO2 PIN's form; with no PIN set yet, there is no current PIN to type.
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        emit tree->itemClicked(tree->currentItem(), 0);
        QTRY_VERIFY(widget<QLineEdit>(gui, "new_password")->isVisible());
        QCOMPARE(tab_round(gui), (window + QStringList{"settings_tree", "new_password",
                                                       "repeat_password", "btn_abort"}));
        delete gui.data();
    }

    // Alt+N shows the N-th key of the column, Alt+Home the welcome page, F5 lists the keys anew
    // (outside the Passwords tab).
    void shortcuts_choose_keys_go_home_and_list_keys_again() {
        apptest::FakeMachine machine;
        quillbox::platform::ScopedPlatform platform(machine.platform());
        machine.plug(apptest::firmware_key("/dev/hidraw1", 1), false);
        machine.plug(apptest::firmware_key("/dev/hidraw2", 2), false);
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file(), machine.lister());
        QVERIFY(activate(gui));
        QVERIFY(QTest::qWaitFor(
            [&] { return gui->device_buttons().size() == 2 && apptest::identities_shown(*gui); },
            5000));
        const auto buttons = gui->device_buttons();

        QTest::keyClick(gui, Qt::Key_2, Qt::AltModifier);
        QCOMPARE(gui->selected(), buttons[1]->data());
        QTest::keyClick(gui, Qt::Key_3, Qt::AltModifier);  // no third key: nothing changes
        QCOMPARE(gui->selected(), buttons[1]->data());
        QTest::keyClick(gui, Qt::Key_Home, Qt::AltModifier);
        QVERIFY(!gui->selected());
        QVERIFY(gui->welcome_tab().isVisible());
        QTest::keyClick(gui, Qt::Key_1, Qt::AltModifier);
        QCOMPARE(gui->selected(), buttons[0]->data());

        const int listings = machine.listings();
        QTest::keyClick(gui, Qt::Key_F5);
        QTRY_VERIFY(machine.listings() > listings);
        // A full reload: new records for the same keys.
        QTRY_VERIFY(gui->device_buttons().size() == 2 &&
                    gui->device_buttons().front()->data() != buttons[0]->data());
        delete gui.data();
    }

    // On the Passwords tab: Ctrl+N opens the add form (from any tab), F5 lists the credentials
    // again, Ctrl+C in a field copies its whole value, also from a masked password.
    void shortcuts_add_refresh_and_copy_credentials() {
        SimWindow w;
        QVERIFY(w.ready());
        QCOMPARE(w.tabs()->currentIndex(), int(GUI::OVERVIEW_TAB));
        QTest::keyClick(w.gui, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(w.tabs()->currentIndex(), int(GUI::PASSWORDS_TAB));
        auto* name = widget<QLineEdit>(w.gui, "name");
        QTRY_VERIFY(name->isVisible() && !name->isReadOnly());
        QVERIFY(widget<QPushButton>(w.gui, "btn_abort")->isVisible());
        widget<QPushButton>(w.gui, "btn_abort")->click();

        QVERIFY(w.show_first_credential());
        auto* password = widget<QLineEdit>(w.gui, "password");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        password->setFocus();
        QTest::keyClick(password, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hunter2"));
        auto* username = widget<QLineEdit>(w.gui, "username");
        username->setFocus();
        username->setSelection(0, 2);  // a selection copies as usual
        QTest::keyClick(username, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("an"));
        username->deselect();
        QTest::keyClick(username, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("anna"));

        // The key forgets its credentials behind the window's back; F5 shows it.
        {
            auto device = w.key.record()->open();
            quillbox::qb3::SecretsApp(*device).delete_credential(quillbox::to_bytes("bank"));
        }
        QTest::keyClick(w.gui, Qt::Key_F5);
        QTRY_COMPARE(w.credentials()->count(), 0);
    }
};

QUILLBOX_APP_TEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
