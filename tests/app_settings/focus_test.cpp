// Where the keyboard focus goes after the Settings tab's forms and jobs: back to the tree, on the
// entry whose page the user worked in, or on into the Passkeys page once the key answered; never
// lost or thrown to the home button. Walked with the keyboard alone.
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QTreeWidget>

#include "settings_fixture.hpp"

using namespace settings_test;
using quillboxapp::GUI;

namespace {

// The object name of the window's focused widget (the one that gets the focus when the window is
// active again after a dialog), or "(nothing)".
QString focused(const QWidget* window) {
    QWidget* widget = window->focusWidget();
    if (widget == nullptr)
        return QStringLiteral("(nothing)");
    // A widget without a name is told by its class and where it is.
    if (widget->objectName().isEmpty())
        return QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" in ") +
               widget->parentWidget()->objectName();
    return widget->objectName();
}

class Keyboard {
  public:
    explicit Keyboard(SettingsWindow& window) : w_(window) {}

    bool ready() {
        w_.gui->activateWindow();
        if (!QTest::qWaitForWindowActive(w_.gui) || !w_.wait_for_keys(1))
            return false;
        w_.tabs()->setCurrentIndex(GUI::SETTINGS_TAB);
        if (!settled())
            return false;
        tree()->setFocus();
        return true;
    }
    bool settled() const {
        return QTest::qWaitFor([&] { return w_.gui->busy_count() == 0; }, 10000);
    }
    QTreeWidget* tree() const { return w_.gui->findChild<QTreeWidget*>("settings_tree"); }
    template <class T = QWidget>
    T* widget(const char* name) const {
        return w_.gui->findChild<T*>(QString::fromLatin1(name));
    }
    // Moves the tree to `state`'s entry with the arrow keys (from the top, down: an app's entries
    // unfold as it is reached), then Enter into its page once the page shows `first`.
    bool enter(State state, const char* first) {
        QTreeWidgetItem* target = w_.settings().item(state);
        tree()->setFocus();
        if (tree()->currentItem() != target)
            QTest::keyClick(tree(), Qt::Key_Home);
        for (int step = 0; step < 10 && tree()->currentItem() != target; ++step)
            QTest::keyClick(tree(), Qt::Key_Down);
        if (tree()->currentItem() != target ||
            !QTest::qWaitFor([&] { return widget(first)->isVisible(); }, 10000) || !settled())
            return false;
        QTest::keyClick(tree(), Qt::Key_Return);
        return focused(w_.gui) == QLatin1String(first);
    }
    void type(const QString& text) { QTest::keyClicks(w_.gui->focusWidget(), text); }
    // Tab to the next field, over the buttons of the field left (show the PIN).
    void next_field() {
        do {
            QTest::keyClick(w_.gui->focusWidget(), Qt::Key_Tab);
        } while (qobject_cast<QLineEdit*>(w_.gui->focusWidget()) == nullptr);
    }
    void press(const char* button) {
        widget(button)->setFocus();
        QTest::keyClick(widget(button), Qt::Key_Space);
    }

  private:
    SettingsWindow& w_;
};

const nlohmann::json PASSKEYS = {{{"rp_id", "example.com"}, {"user_name", "ada"}},
                                 {{"rp_id", "example.com"}, {"user_name", "grace"}}};

}  // namespace

class FocusTest : public QObject {
    Q_OBJECT
  private slots:
    // A PIN saved, refused or the form cancelled: the form's buttons are gone or disabled, the
    // focus is back on the tree.
    void pin_forms_return_to_the_tree() {
        SettingsWindow w({qb3_key(nlohmann::json::object(), {{"pin", "1234"}})});
        Keyboard keys(w);
        QVERIFY(keys.ready());

        // No FIDO2 PIN yet: a first one, twice, saved.
        QVERIFY(keys.enter(State::FidoPin, "new_password"));
        keys.type(QStringLiteral("654321"));
        keys.next_field();
        keys.type(QStringLiteral("654321"));
        keys.press("btn_save");
        QVERIFY(keys.settled());
        QTRY_COMPARE(focused(w.gui), QStringLiteral("settings_tree"));
        QCOMPARE(keys.tree()->currentItem(), w.settings().item(State::FidoPin));

        // A wrong current Passwords PIN: refused by the key.
        QVERIFY(keys.enter(State::PasswordsPin, "current_password"));
        keys.type(QStringLiteral("0000"));
        keys.next_field();
        keys.type(QStringLiteral("5678"));
        keys.next_field();
        keys.type(QStringLiteral("5678"));
        keys.press("btn_save");
        QVERIFY(keys.settled());
        QTRY_COMPARE(focused(w.gui), QStringLiteral("settings_tree"));

        // Cancelled: the app's overview, its entry current in the tree.
        QVERIFY(keys.enter(State::PasswordsPin, "current_password"));
        keys.press("btn_abort");
        QTRY_COMPARE(focused(w.gui), QStringLiteral("settings_tree"));
        QCOMPARE(keys.tree()->currentItem(), w.settings().item(State::Passwords));
        QCOMPARE(keys.widget<QLabel>("headline_label")->text(), QStringLiteral("Passwords"));
    }

    // The Passkeys page: reached with the arrow keys, it leaves the focus in the tree; once the
    // user gave the PIN, the focus goes on with the key's answer: the PIN field again after a
    // wrong PIN, the first passkey after the right one, and the list after a deletion.
    void the_passkeys_page_takes_the_focus_with_the_keys_answer() {
        SettingsWindow w({qb3_key({{"pin", "123456"}, {"credentials", PASSKEYS}})});
        Keyboard keys(w);
        QVERIFY(keys.ready());
        QVERIFY(keys.enter(State::FidoPasskeys, "passkeys_pin"));
        keys.tree()->setFocus();
        QTest::keyClick(keys.tree(), Qt::Key_Up);  // away and back: the tree keeps the focus
        QTest::keyClick(keys.tree(), Qt::Key_Down);
        QTRY_VERIFY(keys.widget("passkeys_pin")->isVisible());
        QVERIFY(keys.settled());
        QCOMPARE(focused(w.gui), QStringLiteral("settings_tree"));

        QTest::keyClick(keys.tree(), Qt::Key_Return);
        QCOMPARE(focused(w.gui), QStringLiteral("passkeys_pin"));
        keys.type(QStringLiteral("000000"));
        QTest::keyClick(w.gui->focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(keys.widget<QLabel>("passkeys_message")->text().startsWith("Wrong PIN"));
        QVERIFY(keys.settled());
        QTRY_COMPARE(focused(w.gui), QStringLiteral("passkeys_pin"));

        keys.type(QStringLiteral("123456"));
        QTest::keyClick(w.gui->focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(focused(w.gui), QStringLiteral("passkeys_list"));
        auto* list = keys.widget<QTreeWidget>("passkeys_list");
        QCOMPARE(list->currentItem()->text(0), QStringLiteral("ada"));

        keys.press("btn_passkeys_delete");
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = w.gui->findChild<QMessageBox*>("passkey_delete_confirmation")) !=
                        nullptr &&
                    box->isVisible());
        box->button(QMessageBox::Yes)->click();
        QTRY_COMPARE(list->topLevelItemCount() == 1 ? list->topLevelItem(0)->childCount() : -1, 1);
        QVERIFY(keys.settled());
        QTRY_COMPARE(focused(w.gui), QStringLiteral("passkeys_list"));
        QCOMPARE(list->currentItem()->text(0), QStringLiteral("grace"));
    }
};

QUILLBOX_APP_TEST_MAIN(FocusTest)
#include "focus_test.moc"
