// What screen readers are told of the window: every control of every tab and of the dialogs has a
// name and can take the focus, roles Qt cannot guess are right, masked fields keep what is typed
// out of the events, and the focus is seen.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include "quillboxapp/accessibility.hpp"
#include "quillboxapp/error_dialog.hpp"
#include "quillboxapp/focus_ring.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/information_box.hpp"
#include "quillboxapp/palette_look.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"
#include "support/app_test.hpp"
#include "support/secrets_fixture.hpp"

using namespace quillboxapp;
using nlohmann::json;

namespace {

// What a user works with, by what screen readers are told it is.
bool interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::Table:
        case QAccessible::PageTabList:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
            return true;
        default:
            return false;
    }
}

// Shown with a meaning of their own, though not reached by Tab: they need a name too. (An alert's
// name is what it says, empty while it says nothing.)
bool telling(QAccessible::Role role) {
    return role == QAccessible::ProgressBar || role == QAccessible::Graphic ||
           role == QAccessible::StatusBar;
}

// Widgets that are not worked with on their own: a scroll area's scroll bars, a header the view
// hides, a read-only text, and the tab bar's scroll arrows (the tab bar takes the arrow keys).
bool skipped(const QWidget* widget) {
    if (qobject_cast<const QHeaderView*>(widget) != nullptr && widget->isHidden())
        return true;
    const QWidget* parent = widget->parentWidget();
    if (qobject_cast<const QAbstractSlider*>(widget) != nullptr && parent != nullptr &&
        parent->objectName().startsWith(QLatin1String("qt_scrollarea")))
        return true;
    if (qobject_cast<const QTabBar*>(parent) != nullptr)
        return true;
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget))
        return text->isReadOnly();
    return false;
}

// "QPushButton btn_edit in credential_show in SecretsTab": enough to find the widget's form.
QString describe(const QWidget* widget) {
    QString text = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
                   widget->objectName();
    for (const QWidget* parent = widget->parentWidget(); parent != nullptr;
         parent = parent->parentWidget()) {
        if (!parent->objectName().isEmpty() &&
            !parent->objectName().startsWith(QLatin1String("qt_")))
            text += QStringLiteral(" in ") + parent->objectName();
    }
    return text;
}

// What a screen reader announces for the widget: its accessible name, or what Qt derives from
// its text or its label.
QString spoken_name(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible == nullptr ? QString() : accessible->text(QAccessible::Name).trimmed();
}

// Every widget under the roots, shown or not, that a user works with but has no name or cannot
// take the focus, or that tells something without a name.
QStringList faults_of(const QList<QWidget*>& roots) {
    QStringList faults;
    for (QWidget* root : roots) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            if (accessible == nullptr || skipped(widget))
                continue;
            const QAccessible::Role role = accessible->role();
            if ((interactive(role) || telling(role)) && spoken_name(widget).isEmpty())
                faults << QStringLiteral("without a name: ") + describe(widget);
            if (interactive(role) && !accessible->state().focusable)
                faults << QStringLiteral("not focusable: ") + describe(widget);
        }
    }
    return faults;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
  private slots:
    void every_control_has_a_name_and_takes_the_focus() {
        secretstest::SimKey key(json{{"credentials",
                                      {{{"name", "mail"},
                                        {"kind", "HOTP"},
                                        {"secret", "3132333435363738393031323334353637383930"}},
                                       {{"name", "bank"}, {"kind", "PWS"}}}}});
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file());
        QVERIFY(QTest::qWaitFor(
            [&] { return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui); },
            5000));
        // Every tab is built, with its forms in every page.
        auto* tabs = gui->findChild<QTabWidget*>(QStringLiteral("tabs"));
        for (int index : {GUI::PASSWORDS_TAB, GUI::SETTINGS_TAB, GUI::OVERVIEW_TAB}) {
            tabs->setCurrentIndex(index);
            QVERIFY(QTest::qWaitFor([&] { return gui->busy_count() == 0; }, 5000));
        }
        // The dialogs go with the window.
        auto* query = new PinDialog(PinDialog::Mode::Query, 8, gui);
        auto* choose = new PinDialog(PinDialog::Mode::Choose, 0, gui);
        auto* error = new ErrorDialog(apptest::log_file(), gui);

        const QStringList faults = faults_of({gui, query, choose, error});
        for (const QString& fault : faults)
            qWarning("%s", qPrintable(fault));
        QVERIFY2(faults.isEmpty(), "controls without a name or the focusable state (above)");
        delete gui.data();
    }

    // A change of a masked field's text leaves as the same change of as many "*"; a field that
    // shows its text (the password shown on purpose) and other events leave as they are.
    void masked_fields_events_carry_no_typed_text_data() {
        QTest::addColumn<QLineEdit::EchoMode>("echo");
        QTest::addColumn<bool>("masked");
        QTest::newRow("password") << QLineEdit::Password << true;
        QTest::newRow("password shown while edited") << QLineEdit::PasswordEchoOnEdit << true;
        QTest::newRow("no echo") << QLineEdit::NoEcho << true;
        QTest::newRow("shown") << QLineEdit::Normal << false;
    }
    void masked_fields_events_carry_no_typed_text() {
        QFETCH(QLineEdit::EchoMode, echo);
        QFETCH(bool, masked);
        QLineEdit field;
        field.setEchoMode(echo);
        const auto safe = [](const QAccessibleEvent& event) {
            return accessibility::without_secrets(event);
        };
        // As Qt's line edit sends them: a key typed, a character erased, the text replaced.
        QAccessibleTextInsertEvent typed(&field, 3, QStringLiteral("9"));
        typed.setCursorPosition(4);
        QAccessibleTextRemoveEvent erased(&field, 1, QStringLiteral("S3"));
        QAccessibleTextUpdateEvent replaced(&field, 0, QStringLiteral("S3cret!"),
                                            QStringLiteral("hunter2"));
        const auto insert = safe(typed);
        const auto remove = safe(erased);
        const auto update = safe(replaced);
        if (!masked) {
            QVERIFY(!insert && !remove && !update);
            return;
        }
        QVERIFY(insert && remove && update);
        const auto& inserted = static_cast<const QAccessibleTextInsertEvent&>(*insert);
        QCOMPARE(inserted.type(), QAccessible::TextInserted);
        QCOMPARE(inserted.textInserted(), QStringLiteral("*"));
        QCOMPARE(inserted.changePosition(), 3);
        QCOMPARE(inserted.cursorPosition(), 4);
        QCOMPARE(inserted.object(), static_cast<QObject*>(&field));
        QCOMPARE(static_cast<const QAccessibleTextRemoveEvent&>(*remove).textRemoved(),
                 QStringLiteral("**"));
        const auto& updated = static_cast<const QAccessibleTextUpdateEvent&>(*update);
        QCOMPARE(updated.textRemoved(), QStringLiteral("*******"));
        QCOMPARE(updated.textInserted(), QStringLiteral("*******"));
        // Anything else about the field leaves unchanged.
        QAccessibleEvent focus(&field, QAccessible::Focus);
        QVERIFY(!safe(focus));
    }

    // Roles Qt cannot guess: the status line is a status bar holding an alert, "More options"
    // a button that is expanded while its options show, the logo and the marks images.
    void roles_of_the_status_line_and_the_more_options_button() {
        secretstest::SimKey key;
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file());
        QVERIFY(QTest::qWaitFor(
            [&] { return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui); },
            5000));
        const auto accessible = [&](const char* name) {
            return QAccessible::queryAccessibleInterface(
                gui->findChild<QWidget*>(QString::fromLatin1(name)));
        };
        QCOMPARE(accessible("information_frame")->role(), QAccessible::StatusBar);
        QCOMPARE(accessible("information_frame")->text(QAccessible::Name),
                 QStringLiteral("Status"));
        QCOMPARE(accessible("status")->role(), QAccessible::AlertMessage);
        gui->info_box().set_error_status(QStringLiteral("Something failed"));
        QCOMPARE(accessible("status")->text(QAccessible::Name), QStringLiteral("Something failed"));
        QCOMPARE(accessible("status_icon")->text(QAccessible::Name), QStringLiteral("Error"));
        gui->info_box().set_status(QStringLiteral("Done"));
        QCOMPARE(accessible("status_icon")->text(QAccessible::Name), QStringLiteral("Information"));
        QCOMPARE(accessible("main_logo")->role(), QAccessible::Graphic);

        QAccessibleInterface* more = accessible("btn_more_options");
        QCOMPARE(more->role(), QAccessible::Button);
        QCOMPARE(more->text(QAccessible::Name), QStringLiteral("More options"));
        QVERIFY(more->state().expandable);
        QVERIFY(!more->state().expanded);
        QVERIFY(more->state().focusable);
        more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(more->state().expanded);
        QVERIFY(gui->findChild<QFrame*>(QStringLiteral("frame_more_options"))->isVisible());
        more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!more->state().expanded);
        delete gui.data();
    }

    // The focus is seen on every control, the flat ones of the column too: a ring around the
    // focused control that stands out from the window.
    void the_focus_is_seen() {
        secretstest::SimKey key;
        QPointer<GUI> gui = new GUI(*qApp, apptest::log_file());
        gui->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(gui));
        QVERIFY(QTest::qWaitFor(
            [&] { return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui); },
            5000));
        QVERIFY(QTest::qWaitFor([&] { return gui->busy_count() == 0; }, 5000));
        auto* ring = gui->findChild<FocusRing*>();
        QVERIFY(ring != nullptr);
        auto* home = gui->findChild<QPushButton*>(QStringLiteral("btn_home"));
        auto* more = gui->findChild<QPushButton*>(QStringLiteral("btn_more_options"));
        // The pixels around a control that change when the focus comes to it.
        const auto changed_around = [&](QWidget* control, const QImage& before,
                                        const QImage& after) {
            const QRect area(control->mapTo(gui, QPoint(0, 0)), control->size());
            int changed = 0;
            for (const QRect& band : {area.adjusted(-3, -3, 3, 3)}) {
                for (int y = band.top(); y <= band.bottom(); ++y)
                    for (int x = band.left(); x <= band.right(); ++x)
                        if (before.pixel(x, y) != after.pixel(x, y))
                            ++changed;
            }
            return changed;
        };
        home->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(ring->target(), static_cast<QWidget*>(home));
        const QImage on_home = gui->grab().toImage();
        more->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(ring->target(), static_cast<QWidget*>(more));
        const QImage on_more = gui->grab().toImage();
        for (QWidget* control : {static_cast<QWidget*>(home), static_cast<QWidget*>(more)}) {
            // At least a ring's half around the control's edge.
            const int edge = control->width() + control->height();
            QVERIFY2(changed_around(control, on_home, on_more) >= edge,
                     qPrintable(control->objectName()));
        }
        // The ring stands out in the device column as well as on the window.
        for (QWidget* place : {static_cast<QWidget*>(home->parentWidget()),
                               static_cast<QWidget*>(more->parentWidget())}) {
            const QPalette palette = place->palette();
            QVERIFY2(contrast_ratio(ring_colour(palette), palette.color(QPalette::Window)) >=
                         FOCUS_RING_CONTRAST,
                     qPrintable(place->objectName()));
        }
        delete gui.data();
    }
};

QUILLBOX_APP_TEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
