// Every control of the window, of every tab and of the dialogs has a name for screen readers.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include "quillboxapp/error_dialog.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/secrets_tab/pin_dialog.hpp"
#include "support/app_test.hpp"
#include "support/secrets_fixture.hpp"

using namespace quillboxapp;
using nlohmann::json;

namespace {

bool interactive(const QWidget* widget) {
    // A header the view hides is never reached.
    if (qobject_cast<const QHeaderView*>(widget) != nullptr && widget->isHidden())
        return false;
    // A scroll area's own scroll bars are announced as such.
    if (qobject_cast<const QAbstractSlider*>(widget) != nullptr &&
        widget->parentWidget() != nullptr &&
        widget->parentWidget()->objectName().startsWith(QLatin1String("qt_scrollarea")))
        return false;
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget))
        return !text->isReadOnly();
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
           qobject_cast<const QTabBar*>(widget) != nullptr;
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

QStringList unnamed_controls(const QList<QWidget*>& roots) {
    QStringList unnamed;
    for (QWidget* root : roots) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            if (interactive(widget) && spoken_name(widget).isEmpty())
                unnamed << describe(widget);
        }
    }
    return unnamed;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
  private slots:
    void every_control_has_an_accessible_name() {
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

        const QStringList unnamed = unnamed_controls({gui, query, choose, error});
        for (const QString& control : unnamed)
            qWarning("without an accessible name: %s", qPrintable(control));
        QVERIFY2(unnamed.isEmpty(), "controls without an accessible name (above)");
        delete gui.data();
    }
};

QUILLBOX_APP_TEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
