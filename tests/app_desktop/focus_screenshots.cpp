// Takes the screenshots of the focus ring for the documentation, against a running simulator
// daemon (QUILLBOX_SIMULATOR) on a real X display, the focus moved with the keyboard:
//   focus_screenshots OUTPUT_DIR     writes focus-{home,more-options,copy-button,settings-tree}.png
// (screenshots.sh runs it under Xvfb).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <utility>
#include <vector>

#include "desktop_window.hpp"
#include "quillboxapp/application.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "window_shots.hpp"

namespace {

using desktoptest::save_window;
using desktoptest::settled;
using desktoptest::widget;

// Reports a failure under this program's name through desktoptest::fail; main returns its result
// as the exit status.
int fail(const char* what) {
    return desktoptest::fail("focus_screenshots", what);
}

// Tabs from the focused widget until `target` has the focus, as a user would.
bool tab_to(QWidget* target) {
    // Stops after 60 presses, so a target that Tab never reaches ends the loop instead of hanging.
    // Each press goes to whichever widget holds the focus at that moment.
    for (int step = 0; step < 60 && QApplication::focusWidget() != target; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // False when the target was not reached within the 60 steps, which main reports as that shot's
    // failure.
    return QApplication::focusWidget() == target;
}

}  // namespace

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    if (argc != 2)
        return fail("usage: focus_screenshots OUTPUT_DIR");
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Points the user-scope INI settings at a temporary directory, so the window neither reads nor
    // writes the real profile's settings while the directory lives.
    QTemporaryDir window_state;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, window_state.path());

    quillboxapp::InitLogging logging;
    QPointer<quillboxapp::GUI> gui = new quillboxapp::GUI(app, logging.log_file());
    gui->resize(1000, 620);
    gui->activateWindow();
    // Waits up to 15 seconds for exactly one key button whose data reports Identity::Read, then
    // for the window to settle. Otherwise no screenshot is taken.
    if (!QTest::qWaitFor(
            [&] {
                return gui->device_buttons().size() == 1 &&
                       gui->device_buttons().front()->data()->identity() ==
                           quillboxapp::Identity::Read;
            },
            15000) ||
        !settled(*gui))
        return fail("the key did not appear");
    auto* tabs = widget<QTabWidget>(gui, "tabs");

    // Each entry pairs the file name's part with a function that prepares the window and returns
    // the widget to focus, or null when preparing failed. They run in order, so later entries
    // start from the tab and focus the earlier ones left.
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> shots = {
        {"home", [&] { return widget(gui, "btn_home"); }},
        {"more-options", [&] { return widget(gui, "btn_more_options"); }},
        {"copy-button",
         [&]() -> QWidget* {
             tabs->setCurrentIndex(quillboxapp::GUI::PASSWORDS_TAB);
             auto* list = widget<QListWidget>(gui, "secrets_list");
             // Waits up to 10 seconds for more than one credential to be listed before looking up
             // "bank".
             if (!QTest::qWaitFor([&] { return list->count() > 1; }, 10000))
                 return nullptr;
             list->setFocus();
             list->setCurrentItem(list->findItems(QStringLiteral("bank"), Qt::MatchExactly)[0]);
             // Return opens the current credential as a keyboard user would; the password field
             // filling in marks it as loaded.
             QTest::keyClick(list, Qt::Key_Return);
             auto* password = widget<QLineEdit>(gui, "password");
             if (!QTest::qWaitFor([&] { return !password->text().isEmpty(); }, 10000) ||
                 !settled(*gui))
                 return nullptr;
             // The copy button has no object name, so it is found among the field's tool buttons
             // by its action's text.
             for (auto* button : password->findChildren<QToolButton*>())
                 if (button->defaultAction() != nullptr &&
                     button->defaultAction()->text() == QStringLiteral("Copy the password"))
                     return button;
             return nullptr;
         }},
        {"settings-tree",
         [&]() -> QWidget* {
             tabs->setCurrentIndex(quillboxapp::GUI::SETTINGS_TAB);
             auto* tree = widget<QTreeWidget>(gui, "settings_tree");
             if (!settled(*gui))
                 return nullptr;
             tree->setFocus();
             // Moves the tree's current entry down once before the shot.
             QTest::keyClick(tree, Qt::Key_Down);
             return settled(*gui) ? tree : nullptr;
         }},
    };
    // The keyboard walk starts at the home button, focused as if reached by Tab.
    widget(gui, "btn_home")->setFocus(Qt::TabFocusReason);
    for (const auto& [name, target] : shots) {
        QWidget* focus = target();
        if (focus == nullptr || !tab_to(focus))
            return fail(name);
        // The name fills %1: "copy-button" gives focus-copy-button.png in OUTPUT_DIR.
        if (!save_window(*gui, out.filePath(QStringLiteral("focus-%1.png").arg(name))))
            return fail("cannot save a screenshot");
    }
    // Deleting through the QPointer is harmless if the window was already destroyed, since its
    // data is then null.
    delete gui.data();
    return 0;
}
