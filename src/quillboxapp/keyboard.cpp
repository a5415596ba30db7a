/*
 * Installs the window's keyboard shortcuts and an application-wide event filter that lets Enter
 * and Return click the focused button. The shortcuts are window-context QShortcuts owned by the
 * GUI, and they act on widgets found by object name. Their clicks go through click_if_usable, so a
 * hidden or disabled button is left alone. Ctrl+N from another tab switches to Passwords and then
 * polls for the add button, because the freshly opened tab only becomes usable later.
 * install_shortcuts looks up the "tabs" widget once, so it needs the window's widgets to exist
 * already.
 */
#include "quillboxapp/keyboard.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

#include <memory>

#include "quillboxapp/gui.hpp"

namespace quillboxapp {

namespace {

// The pending click is tried every 50 ms, at most 100 times: 100 × 50 ms = 5000 ms, about five
// seconds, before it gives up.
constexpr int PENDING_CLICK_INTERVAL_MS = 50;
constexpr int PENDING_CLICK_TRIES = 100;

// Clicks the button when the user could click it now.
bool click_if_usable(QPushButton* button) {
    // Visibility and the enabled state are checked so that a shortcut does only what a mouse click
    // could do at that moment.
    if (button == nullptr || !button->isVisible() || !button->isEnabled())
        return false;
    button->click();
    return true;
}

// Clicks the button once the user could: a tab opened just now is still reading the key.
void click_when_usable(GUI& gui, const QString& name) {
    // The timer is parented to the window, so it goes with the window if it never finishes. The
    // counter lives in a shared_ptr because the lambda's captured copies are const and still must
    // count.
    auto* timer = new QTimer(&gui);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, &gui, [&gui, timer, name, tries] {
        // The button is looked up by name on each tick because it may not exist yet. The counter
        // grows only when the click fails, and the timer deletes itself after the first click or
        // the 100th failure.
        if (click_if_usable(gui.findChild<QPushButton*>(name)) || ++*tries >= PENDING_CLICK_TRIES)
            timer->deleteLater();
    });
    timer->start(PENDING_CLICK_INTERVAL_MS);
}

// Enter and Return press the focused button, as Space does; Qt leaves them to a dialog's default
// button. Check boxes and radio buttons keep Space alone.
class EnterPressesButtons : public QObject {
  public:
    using QObject::QObject;

    // As a filter on qApp this sees every object's events; returning false lets the event go on as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is ignored so that keypad Enter counts. Any other modifier, such as
        // Shift+Return, leaves the key to Qt.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button == nullptr || !button->isEnabled() || qobject_cast<QCheckBox*>(button) ||
            qobject_cast<QRadioButton*>(button))
            return false;
        // A dialog's buttons press themselves.
        if (const auto* push = qobject_cast<QPushButton*>(button);
            push != nullptr && (push->autoDefault() || push->isDefault()))
            return false;
        // An auto-repeated key is swallowed without a click, so holding Enter clicks once.
        // Returning true keeps the key from the button itself.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

// The WindowShortcut context keeps the shortcut active while any widget of the window has focus.
void add_shortcut(GUI& gui, const QKeySequence& keys, const std::function<void()>& action) {
    auto* shortcut = new QShortcut(keys, &gui);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &gui, action);
}

}  // namespace

void install_shortcuts(GUI& gui) {
    qApp->installEventFilter(new EnterPressesButtons(&gui));
    auto* tabs = gui.findChild<QTabWidget*>(QStringLiteral("tabs"));
    const auto on_passwords_tab = [&gui, tabs] {
        return gui.selected() && tabs->isVisible() && tabs->currentIndex() == GUI::PASSWORDS_TAB;
    };
    const auto passwords_button = [&gui](const QString& name) {
        return gui.findChild<QPushButton*>(name);
    };

    // On the Passwords tab this reloads the credentials through btn_refresh. Elsewhere it reloads
    // the key list only while no job is running (busy_count() is 0).
    const auto refresh = [&gui, on_passwords_tab, passwords_button] {
        if (on_passwords_tab()) {
            click_if_usable(passwords_button(QStringLiteral("btn_refresh")));
        } else if (gui.busy_count() == 0) {
            gui.refresh_devices();
        }
    };
    add_shortcut(gui, QKeySequence(Qt::Key_F5), refresh);
    add_shortcut(gui, QKeySequence(Qt::CTRL | Qt::Key_R), refresh);

    // Does nothing without a selected key or while the Passwords tab is hidden or disabled. From
    // another tab it switches there and clicks Add once the button is usable.
    add_shortcut(gui, QKeySequence::New, [&gui, tabs, on_passwords_tab, passwords_button] {
        if (!gui.selected() || !tabs->isEnabled() || !tabs->isTabVisible(GUI::PASSWORDS_TAB) ||
            !tabs->isTabEnabled(GUI::PASSWORDS_TAB))
            return;
        if (on_passwords_tab()) {
            click_if_usable(passwords_button(QStringLiteral("btn_add")));
            return;
        }
        tabs->setCurrentIndex(GUI::PASSWORDS_TAB);
        click_when_usable(gui, QStringLiteral("btn_add"));
    });

    add_shortcut(gui, QKeySequence::HelpContents, [&gui] { gui.open_help(); });
    add_shortcut(gui, QKeySequence(Qt::ALT | Qt::Key_Home), [&gui] {
        click_if_usable(gui.findChild<QPushButton*>(QStringLiteral("btn_home")));
    });
}

}  // namespace quillboxapp
