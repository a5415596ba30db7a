// The window from the keyboard alone: the order in which Tab walks every form, the Settings page
// and the credential that follow the arrow keys, the shortcuts (keys in the column, refresh, add,
// copy, home), Enter on buttons and the menu of a field's buttons.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "desktop_window.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"
#include "quillboxapp/welcome_tab.hpp"
#include "support/app_test.hpp"
#include "support/fake_keys.hpp"
#include "support/secrets_fixture.hpp"

using namespace quillboxapp;
using namespace desktoptest;
using nlohmann::json;

namespace {

// The names of widgets in the order Tab visits them, as one line a failed comparison shows whole.
QString order(const QStringList& names) {
    return names.join(QStringLiteral(" > "));
}

// The object names of the widgets Tab visits in one round, from the home button on. A widget that
// takes the focus while nothing of it can be seen is named "invisible:NAME".
QString tab_round(QWidget* window) {
    QWidget* first = widget(window, "btn_home");
    first->setFocus(Qt::TabFocusReason);
    QStringList names{first->objectName()};
    for (int step = 0; step < 100; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr || now == first)
            break;
        const bool seen = now->isVisible() && !now->visibleRegion().isEmpty();
        // A field's button has no object name: it is known by its action.
        const auto* in_field = qobject_cast<QToolButton*>(now);
        const QString name = in_field != nullptr && in_field->defaultAction() != nullptr
                                 ? QStringLiteral("field:") + in_field->defaultAction()->text()
                                 : now->objectName();
        names << (seen ? name : QStringLiteral("invisible:") + name);
    }
    return order(names);
}

const json BANK = {{"name", "bank"}, {"kind", "PWS"}, {"login", "anna"}, {"password", "hunter2"}};
// Names in the list where one is part of another, and one whose reading needs a touch.
const json NEIGHBOURS = {{"credentials",
                          {{{"name", "bank"}, {"kind", "PWS"}, {"login", "b"}},
                           {{"name", "gmail"}, {"kind", "PWS"}, {"login", "g"}},
                           {{"name", "mail"}, {"kind", "PWS"}, {"login", "m"}},
                           {{"name", "safe"}, {"kind", "PWS"}, {"login", "s"}, {"touch", true}}}}};

// The button of `field` for its action named `name`.
QToolButton* field_button(QLineEdit* field, const QString& name) {
    for (auto* button : field->findChildren<QToolButton*>()) {
        if (button->defaultAction() != nullptr && button->defaultAction()->text() == name)
            return button;
    }
    return nullptr;
}

using Keys = QList<int>;

void press(QWidget* target, const Keys& keys) {
    for (int key : keys)
        QTest::keyClick(target, static_cast<Qt::Key>(key));
}

// A window on a key with a password credential, opened on it.
class BankWindow : public SimWindow {
  public:
    BankWindow() : SimWindow(json{{"credentials", {BANK}}}) {}
    // Opens the Passwords tab and shows the first credential.
    bool show_first_credential() {
        if (!open_passwords(1))
            return false;
        QListWidget* list = credentials();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        return QTest::qWaitFor(
                   [&] { return !widget<QLineEdit>(gui, "password")->text().isEmpty(); }, 5000) &&
               settled(*gui);
    }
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
                 order((QStringList{"btn_home", "btn_dial_help", "CheckUpdate", "buttonSaveLog"})));

        key.key().plug();
        QVERIFY(QTest::qWaitFor(
            [&] { return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui); },
            5000));
        QVERIFY(settled(*gui));
        // The window's own controls: home and the tab bar before a tab's form, then the status
        // area (the PIN button on the Passwords tab) and the keys of the column.
        const QStringList window{"btn_home", "qt_tabwidget_tabbar"};
        const QStringList keys{"key_button"};
        QCOMPARE(tab_round(gui),
                 order((window + QStringList{"btn_update", "btn_more_options"} + keys)));
        widget<QPushButton>(gui, "btn_more_options")->click();
        QCOMPARE(
            tab_round(gui),
            order((window + QStringList{"btn_update", "btn_more_options", "btn_update_with_file"} +
                   keys)));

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
        const QStringList status_area{"pin_icon"};
        // A field's buttons come right after it: here the username's and the password's copy
        // buttons and the password's show button (the empty comment has nothing to copy).
        QCOMPARE(tab_round(gui),
                 order((window + list_column +
                        QStringList{"username", "field:Copy the username", "password",
                                    "field:Copy the password", "field:Show or hide the password",
                                    "comment", "btn_edit"} +
                        status_area + keys)));
        widget<QPushButton>(gui, "btn_add")->click();
        QVERIFY(settled(*gui));
        QCOMPARE(
            tab_round(gui),
            order((window + list_column +
                   QStringList{"name", "username", "password", "field:Show or hide the password",
                               "comment", "select_algorithm", "otp", "is_pin_protected",
                               "is_touch_protected", "btn_paste_link", "btn_scan_qr", "btn_abort"} +
                   status_area + keys)));
        widget<QComboBox>(gui, "select_algorithm")->setCurrentText("HOTP");
        QVERIFY(settled(*gui));
        // An HOTP credential adds the hash, the digits and the counter, in the row order.
        QCOMPARE(
            tab_round(gui),
            order((window + list_column +
                   QStringList{"name", "username", "password", "field:Show or hide the password",
                               "comment", "select_algorithm", "otp", "select_hash", "select_digits",
                               "counter", "is_pin_protected", "is_touch_protected",
                               "btn_paste_link", "btn_scan_qr", "btn_abort"} +
                   status_area + keys)));
        widget<QPushButton>(gui, "btn_abort")->click();

        tabs->setCurrentIndex(GUI::SETTINGS_TAB);
        auto* tree = widget<QTreeWidget>(gui, "settings_tree");
        QTRY_VERIFY(tree != nullptr && tree->isVisible());
        QVERIFY(settled(*gui));
        QCOMPARE(tab_round(gui), order((window + QStringList{"settings_tree"} + keys)));
        // The FIDO2 PIN's form; with no PIN set yet, there is no current PIN to type.
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QTRY_VERIFY(widget<QLineEdit>(gui, "new_password")->isVisible());
        QCOMPARE(
            tab_round(gui),
            order((window +
                   QStringList{"settings_tree", "new_password", "repeat_password", "btn_abort"} +
                   keys)));
        delete gui.data();
    }

    // The Settings page follows the tree's current entry as the arrow keys move it from FIDO2's
    // overview, and the keys stay in the tree.
    void settings_page_follows_the_tree_data() {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("headline");
        QTest::newRow("Down: FIDO2's PIN") << Keys{Qt::Key_Down} << "FIDO2 | Pin Change";
        QTest::newRow("Down twice: the passkeys")
            << Keys{Qt::Key_Down, Qt::Key_Down} << "FIDO2 | Passkeys";
        QTest::newRow("Down thrice: the FIDO2 reset")
            << Keys{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << "FIDO2 | Factory Reset";
        QTest::newRow("Down, Up: FIDO2 again") << Keys{Qt::Key_Down, Qt::Key_Up} << "FIDO2";
        QTest::newRow("End: the Passwords app") << Keys{Qt::Key_End} << "Passwords";
        QTest::newRow("End, Down: the Passwords PIN")
            << Keys{Qt::Key_End, Qt::Key_Down} << "Passwords | Pin Change";
        QTest::newRow("End, Down, Down: the Passwords reset")
            << Keys{Qt::Key_End, Qt::Key_Down, Qt::Key_Down} << "Passwords | Factory Reset";
        // Passwords folded FIDO2's entries away: the row above is FIDO2 itself.
        QTest::newRow("End, Up: FIDO2, unfolded again") << Keys{Qt::Key_End, Qt::Key_Up} << "FIDO2";
    }
    void settings_page_follows_the_tree() {
        QFETCH(Keys, keys);
        QFETCH(QString, headline);
        BankWindow w;
        QVERIFY(w.ready());
        QTreeWidget* tree = w.open_settings();
        QVERIFY(tree != nullptr);
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("FIDO2"));
        press(tree, keys);
        QTRY_COMPARE(widget<QLabel>(w.gui, "headline_label")->text(), headline);
        QVERIFY(settled(*w.gui));
        QCOMPARE(focused(), QStringLiteral("settings_tree"));
        // What the tree shows as current is what the page is about.
        QVERIFY(headline.endsWith(tree->currentItem()->text(0)));
    }

    // Enter on an entry goes on into its page, as Tab would.
    void enter_in_the_tree_goes_into_the_page() {
        BankWindow w;
        QVERIFY(w.ready());
        QTreeWidget* tree = w.open_settings();
        QVERIFY(tree != nullptr);
        press(tree, {Qt::Key_Down});
        QTRY_VERIFY(widget<QLineEdit>(w.gui, "new_password")->isVisible());
        QVERIFY(settled(*w.gui));
        press(tree, {Qt::Key_Return});
        // No FIDO2 PIN yet: the current PIN's field is disabled, the new one comes first.
        QCOMPARE(focused(), QStringLiteral("new_password"));
    }

    // The credential shown follows the list's current entry as the keys move it; one whose
    // reading needs a touch waits for Enter or Space, and says so.
    void credential_follows_the_list_data() {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("shown");  // empty: no credential open
        QTest::newRow("Home: the first") << Keys{Qt::Key_Home} << "bank";
        QTest::newRow("Home, Down") << Keys{Qt::Key_Home, Qt::Key_Down} << "gmail";
        QTest::newRow("Home, Down, Down, Up")
            << Keys{Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << "gmail";
        QTest::newRow("typing m: mail, not gmail") << Keys{Qt::Key_Home, Qt::Key_M} << "mail";
        QTest::newRow("End: a touch waits") << Keys{Qt::Key_End} << "";
        QTest::newRow("End, Enter") << Keys{Qt::Key_End, Qt::Key_Return} << "safe";
        QTest::newRow("End, Space") << Keys{Qt::Key_End, Qt::Key_Space} << "safe";
    }
    void credential_follows_the_list() {
        QFETCH(Keys, keys);
        QFETCH(QString, shown);
        SimWindow w(NEIGHBOURS);
        QVERIFY(w.ready());
        QVERIFY(w.open_passwords(4));
        QListWidget* list = w.credentials();
        list->setFocus();
        const int touches = w.key.key().touch_requests();
        press(list, keys);
        auto* details = widget(w.gui, "credential_show");
        if (shown.isEmpty()) {
            QTRY_VERIFY(widget<QLabel>(w.gui, "credential_empty_hint")
                            ->text()
                            .startsWith(QStringLiteral("Press Enter to open \"safe\"")));
            QVERIFY(settled(*w.gui));
            QVERIFY(!details->isVisible());
            QCOMPARE(w.key.key().touch_requests(), touches);
        } else {
            QTRY_VERIFY(details->isVisible() &&
                        widget<QLabel>(w.gui, "name_label")->text() == shown);
            QVERIFY(settled(*w.gui));
            QCOMPARE(widget<QLabel>(w.gui, "name_label")->text(), shown);
        }
        QCOMPARE(list->currentItem()->text(), shown.isEmpty() ? QStringLiteral("safe") : shown);
        QCOMPARE(focused(), QStringLiteral("secrets_list"));
    }

    // Enter presses the focused button, also a field's own; Shift+F10 in a field offers the
    // field's buttons in its menu.
    void enter_presses_buttons_and_shift_f10_offers_a_fields_buttons() {
        BankWindow w;
        QVERIFY(w.ready());
        QVERIFY(w.show_first_credential());
        auto* password = widget<QLineEdit>(w.gui, "password");
        QToolButton* copy = field_button(password, QStringLiteral("Copy the password"));
        QVERIFY(copy != nullptr);
        QGuiApplication::clipboard()->clear();
        copy->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(copy));
        QTest::keyClick(copy, Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hunter2"));

        QStringList offered;
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    offered << action->text();
                menu->close();
            }
        });
        password->setFocus();
        QTest::keyClick(password, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(offered.contains(QStringLiteral("Copy the password")));
        QVERIFY(offered.contains(QStringLiteral("Show or hide the password")));
        // The menu took the window's activation with it.
        QVERIFY(activate(w.gui));

        auto* edit = widget<QPushButton>(w.gui, "btn_edit");
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        auto* name = widget<QLineEdit>(w.gui, "name");
        QTRY_VERIFY(name->isVisible() && !name->isReadOnly());
        // The edit form starts at its first field.
        QTRY_COMPARE(focused(), QStringLiteral("name"));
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

        // The buttons carry their shortcut, which assistive technologies are told with their
        // name.
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(buttons[i]);
            QCOMPARE(button->text(QAccessible::Name), buttons[i]->data()->name());
            QCOMPARE(button->actionInterface()->keyBindingsForAction(
                         QAccessibleActionInterface::pressAction()),
                     QStringList{QStringLiteral("Alt+%1").arg(i + 1)});
            QVERIFY(button->state().focusable);
        }

        QTest::keyClick(gui, Qt::Key_2, Qt::AltModifier);
        QTRY_COMPARE(gui->selected(), buttons[1]->data());
        QTest::keyClick(gui, Qt::Key_3, Qt::AltModifier);  // no third key: nothing changes
        QCOMPARE(gui->selected(), buttons[1]->data());
        QTest::keyClick(gui, Qt::Key_Home, Qt::AltModifier);
        QVERIFY(!gui->selected());
        QVERIFY(gui->welcome_tab().isVisible());
        QTest::keyClick(gui, Qt::Key_1, Qt::AltModifier);
        QTRY_COMPARE(gui->selected(), buttons[0]->data());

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
        BankWindow w;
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
