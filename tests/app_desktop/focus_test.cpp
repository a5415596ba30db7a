// Where the keyboard focus goes after a form, a dialog or a job of the Passwords tab: back to the
// control that started it, or to the credential it made or left in the list, never lost or
// thrown to the home button; and a wrong PIN is told as an alert.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include "desktop_window.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/information_box.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "support/app_test.hpp"
#include "support/secrets_fixture.hpp"

using namespace quillboxapp;
using namespace desktoptest;
using nlohmann::json;

namespace {

// The object name of the window's focused widget and its name for a screen reader.
QString focused_named(const QWidget* window) {
    QWidget* widget = focus_in(window);
    if (widget == nullptr)
        return QStringLiteral("(nothing)");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    const QString spoken = accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
    return widget->objectName() + QStringLiteral(" \"") + spoken + QLatin1Char('"');
}

// A window on the Passwords tab, worked with the keyboard.
class Window : public SimWindow {
  public:
    explicit Window(const json& secrets) : SimWindow(secrets) {}

    bool ready(int listed) { return SimWindow::ready() && open_passwords(listed); }
    bool settled() const { return desktoptest::settled(*gui); }
    QListWidget* list() const { return credentials(); }
    QPushButton* button(const char* name) const { return widget<QPushButton>(gui, name); }
    QLineEdit* field(const char* name) const { return widget<QLineEdit>(gui, name); }
    // Opens the credential `name` with the keyboard, as Enter does.
    bool open(const QString& name) {
        const auto items = list()->findItems(name, Qt::MatchExactly);
        if (items.size() != 1)
            return false;
        list()->setFocus();
        list()->setCurrentItem(items.front());
        QTest::keyClick(list(), Qt::Key_Return);
        return QTest::qWaitFor(
                   [&] {
                       return widget<QLabel>(gui, "name_label")->text() == name &&
                              widget(gui, "credential_show")->isVisible();
                   },
                   5000) &&
               settled();
    }
    // Presses a button with the keyboard.
    void press(const char* name) {
        button(name)->setFocus();
        QTest::keyClick(button(name), Qt::Key_Space);
    }
    QString current() const {
        return list()->currentItem() != nullptr ? list()->currentItem()->text() : QString();
    }
};

const json THREE = {{"credentials",
                     {{{"name", "bank"}, {"kind", "PWS"}, {"login", "anna"}},
                      {{"name", "mail"}, {"kind", "PWS"}, {"login", "ada"}},
                      {{"name", "shop"}, {"kind", "PWS"}, {"login", "bob"}}}}};

QMessageBox* delete_confirmation(QWidget* root) {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            box = root->findChild<QMessageBox*>(QStringLiteral("delete_confirmation"));
            return box != nullptr && box->isVisible();
        },
        5000);
    return box;
}

}  // namespace

class FocusTest : public QObject {
    Q_OBJECT
  private slots:
    // Adding: the form starts at the name; saved, the focus is on the new credential in the list;
    // cancelled, back on the add button.
    void adding_returns_to_the_new_credential_or_the_add_button() {
        Window w(THREE);
        QVERIFY(w.ready(3));
        w.press("btn_add");
        QTRY_COMPARE(focused_named(w.gui), QStringLiteral("name \"Credential name\""));
        w.press("btn_abort");
        QTRY_COMPARE(focused_named(w.gui), QStringLiteral("btn_add \"Add\""));

        w.press("btn_add");
        QTest::keyClicks(w.field("name"), QStringLiteral("forum"));
        QTest::keyClicks(w.field("username"), QStringLiteral("eve"));
        w.press("btn_save");
        QTRY_COMPARE(w.current(), QStringLiteral("forum"));
        QVERIFY(w.settled());
        QTRY_COMPARE(focused_named(w.gui), QStringLiteral("secrets_list \"Credentials\""));
        QVERIFY(widget(w.gui, "credential_show")->isVisible());
    }

    // Editing: saved or cancelled, the focus is on the credential in the list.
    void editing_returns_to_the_credential() {
        Window w(THREE);
        QVERIFY(w.ready(3));
        QVERIFY(w.open(QStringLiteral("mail")));
        w.press("btn_edit");
        QTRY_COMPARE(focused_named(w.gui), QStringLiteral("name \"Credential name\""));
        w.press("btn_abort");
        QTRY_COMPARE(focused_named(w.gui), QStringLiteral("secrets_list \"Credentials\""));
        QCOMPARE(w.current(), QStringLiteral("mail"));

        QVERIFY(w.open(QStringLiteral("mail")));
        w.press("btn_edit");
        QTRY_VERIFY(w.field("username")->isVisible() && !w.field("username")->isReadOnly());
        QVERIFY(w.settled());
        w.field("username")->selectAll();
        QTest::keyClicks(w.field("username"), QStringLiteral("grace"));
        w.press("btn_save");
        QTRY_COMPARE(w.field("username")->text(), QStringLiteral("grace"));
        QVERIFY(w.settled());
        QTRY_COMPARE(focused_named(w.gui), QStringLiteral("secrets_list \"Credentials\""));
        QCOMPARE(w.current(), QStringLiteral("mail"));
    }

    // Deleting: confirmed, the focus is on the credential that took the deleted one's place (the
    // one before it when it was the last); the question cancelled, back on the delete button.
    void deleting_moves_to_the_next_credential() {
        Window w(THREE);
        QVERIFY(w.ready(3));
        for (const auto& [deleted, next] : {std::pair{"mail", "shop"}, std::pair{"shop", "bank"}}) {
            QVERIFY(w.open(QString::fromLatin1(deleted)));
            w.press("btn_edit");
            QTRY_VERIFY(w.button("btn_delete")->isVisible());
            QVERIFY(w.settled());

            w.press("btn_delete");
            QMessageBox* box = delete_confirmation(w.gui);
            QVERIFY(box != nullptr);
            QTest::keyClick(box, Qt::Key_Escape);
            QTRY_COMPARE(focused_named(w.gui), QStringLiteral("btn_delete \"Delete\""));

            w.press("btn_delete");
            box = delete_confirmation(w.gui);
            QVERIFY(box != nullptr);
            box->button(QMessageBox::Yes)->click();
            QTRY_VERIFY(
                w.list()->findItems(QString::fromLatin1(deleted), Qt::MatchExactly).isEmpty());
            QVERIFY(w.settled());
            QTRY_COMPARE(focused_named(w.gui), QStringLiteral("secrets_list \"Credentials\""));
            QCOMPARE(w.current(), QString::fromLatin1(next));
        }
    }

    // The filter asks for the PIN: whether it was wrong or right, the focus comes back to the
    // filter; the wrong one is presented as an alert, with the status line's text.
    void a_pin_returns_to_the_filter_and_a_wrong_one_alerts() {
        Window w({{"pin", "1234"},
                  {"credentials",
                   {{{"name", "bank"}, {"kind", "PWS"}},
                    {{"name", "vault"}, {"kind", "PWS"}, {"pin_protected", true}}}}});
        QVERIFY(w.ready(1));
        QSignalSpy alerts(&w.gui->info_box(), &InfoBox::alerted);
        auto* filter = widget<QCheckBox>(w.gui, "is_protected");
        const QString on_filter = QStringLiteral("is_protected \"Show PIN-protected credentials\"");
        for (const auto& [pin, listed] : {std::pair{"0000", 1}, std::pair{"1234", 2}}) {
            filter->setFocus();
            QTest::keyClick(filter, Qt::Key_Space);
            secretstest::answer_pin(secretstest::wait_for_pin_dialog(), QString::fromLatin1(pin));
            QTRY_COMPARE(w.list()->count(), listed);
            QVERIFY(w.settled());
            QTRY_COMPARE(focused_named(w.gui), on_filter);
        }
        QStringList wrong_pin;
        for (const auto& alert : alerts) {
            if (alert.at(0).toString().startsWith(QStringLiteral("PIN validation failed: ")))
                wrong_pin << alert.at(0).toString();
        }
        QCOMPARE(wrong_pin.size(), 1);
        // The status line's text is the alert, told as one.
        auto* status = widget<QLabel>(w.gui, "status");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(accessible->role(), QAccessible::AlertMessage);
        QCOMPARE(QAccessible::queryAccessibleInterface(status->parentWidget())->role(),
                 QAccessible::StatusBar);
    }
};

QUILLBOX_APP_TEST_MAIN(FocusTest)
#include "focus_test.moc"
