#pragma once
// What the window-wide tests of this folder share: widgets by object name, the window active and
// settled, the focus, and a window on one in-process virtual Quillbox 3.

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include "quillboxapp/gui.hpp"
#include "support/app_test.hpp"
#include "support/secrets_fixture.hpp"

namespace desktoptest {

template <class T = QWidget>
T* widget(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
}

inline bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// No job runs any more.
inline bool settled(const quillboxapp::GUI& gui, int timeout_ms = 5000) {
    return QTest::qWaitFor([&] { return gui.busy_count() == 0; }, timeout_ms);
}

// The object name of what has the focus, or "(nothing)".
inline QString focused() {
    QWidget* widget = QApplication::focusWidget();
    return widget == nullptr ? QStringLiteral("(nothing)") : widget->objectName();
}

// The widget of `window` that has the focus, or gets it when the window is active again (a closed
// dialog gives the activation back to the window on a desktop, not always offscreen).
inline QWidget* focus_in(const QWidget* window) {
    return window->focusWidget();
}

// A window on one virtual Quillbox 3 whose secrets app starts with `secrets`.
class SimWindow {
  public:
    explicit SimWindow(const nlohmann::json& secrets)
        : key(secrets), gui(new quillboxapp::GUI(*qApp, apptest::log_file())) {}
    ~SimWindow() { delete gui.data(); }

    // Active, the key shown, no job running.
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
    // The Passwords tab once `count` credentials are listed.
    bool open_passwords(int count) {
        tabs()->setCurrentIndex(quillboxapp::GUI::PASSWORDS_TAB);
        return QTest::qWaitFor([&] { return credentials()->count() == count; }, 5000) &&
               settled(*gui);
    }
    // The Settings tab, its tree shown and focused.
    QTreeWidget* open_settings() {
        tabs()->setCurrentIndex(quillboxapp::GUI::SETTINGS_TAB);
        auto* tree = widget<QTreeWidget>(gui, "settings_tree");
        if (!QTest::qWaitFor([&] { return tree->isVisible(); }, 5000) || !settled(*gui))
            return nullptr;
        tree->setFocus();
        return tree;
    }

    secretstest::SimKey key;
    QPointer<quillboxapp::GUI> gui;
};

}  // namespace desktoptest
