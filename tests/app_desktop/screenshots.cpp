// Takes the window's screenshots for the documentation, one of each tab, against a running
// simulator daemon (QUILLBOX_SIMULATOR) on a real X display, in whatever palette the desktop (the
// platform theme) gives:
//   desktop_screenshots OUTPUT_DIR SUFFIX     writes window-{overview,passwords,settings}SUFFIX.png
// (see screenshots.sh, which runs it under Xvfb in a light and in a dark palette).
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "quillboxapp/application.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/qb3_button.hpp"
#include "window_shots.hpp"

namespace {

// Waits, then grabs the frame geometry from the whole screen (window id 0), so the saved image is
// what the display shows, including the frame and title bar the window manager draws, rather than
// what the widget paints. The result is false when the pixmap cannot be written; the file format
// follows the file's suffix.
bool save_window(QWidget& window, const QString& file) {
    QTest::qWait(400);  // let the last paint reach the display
    const QRect area = window.frameGeometry();
    return window.screen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(file);
}

// Prints the failed step on standard error after the program's name and returns exit status 1, so
// each step in main can end with `return fail(...)`.
int fail(const char* what) {
    std::fprintf(stderr, "desktop_screenshots: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    // Exactly two arguments: the folder the images go to and the suffix appended to each file
    // name.
    if (argc != 3)
        return fail("usage: desktop_screenshots OUTPUT_DIR SUFFIX");
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString suffix = QString::fromLocal8Bit(argv[2]);
    // The path of one screenshot. For example, tab "overview" with suffix "-dark" gives
    // OUTPUT_DIR/window-overview-dark.png.
    const auto file = [&](const char* tab) {
        return out.filePath(QStringLiteral("window-%1%2.png").arg(QLatin1String(tab), suffix));
    };
    // The size and position of the user's own window play no part.
    QTemporaryDir window_state;
    // User-scope INI settings are read and written below the temporary folder for the rest of the
    // run. The folder is removed when window_state goes out of scope at the end of main, so
    // nothing saved here survives the run.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, window_state.path());

    quillboxapp::InitLogging logging;
    QPointer<quillboxapp::GUI> gui = new quillboxapp::GUI(app, logging.log_file());
    // The same window size in every run and palette, so the images of a light and a dark run match
    // in size.
    gui->resize(1000, 620);
    // Waits up to 15 s for exactly one device button whose data reports the Read identity, that
    // is, the simulator's key once it has been found and read.
    if (!QTest::qWaitFor(
            [&] {
                return gui->device_buttons().size() == 1 &&
                       gui->device_buttons().front()->data()->identity() ==
                           quillboxapp::Identity::Read;
            },
            15000))
        return fail("the key did not appear");
    // Then up to 10 s until no busy work is counted, so the overview is not taken while it is
    // still loading.
    if (!QTest::qWaitFor([&] { return gui->busy_count() == 0; }, 10000))
        return fail("the overview stayed busy");
    if (!save_window(*gui, file("overview")))
        return fail("cannot save the Overview tab");

    auto* tabs = gui->findChild<QTabWidget*>(QStringLiteral("tabs"));
    tabs->setCurrentIndex(quillboxapp::GUI::PASSWORDS_TAB);
    auto* list = gui->findChild<QListWidget*>(QStringLiteral("secrets_list"));
    // The list must exist and hold more than one entry before an entry is looked up by name.
    if (!QTest::qWaitFor([&] { return list != nullptr && list->count() > 1; }, 10000))
        return fail("the credentials were not listed");
    // value(0) gives null when no item matches, rather than indexing an empty list.
    QListWidgetItem* item = list->findItems(QStringLiteral("mail"), Qt::MatchExactly).value(0);
    if (item == nullptr)
        return fail("no credential named mail");
    // Clicks the centre of the item's rectangle inside the viewport, as a user would, so the tab's
    // own selection handling opens the credential.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    auto* code = gui->findChild<QLineEdit*>(QStringLiteral("otp"));
    QAction* generate = nullptr;
    // Polls the code field's actions for a visible one with that text, since it can be used only
    // once the selected credential is shown.
    if (!QTest::qWaitFor(
            [&] {
                for (QAction* action : code->actions())
                    if (action->text() == QStringLiteral("Generate a code") && action->isVisible())
                        generate = action;
                return generate != nullptr;
            },
            10000))
        return fail("the code cannot be generated");
    // Asks for a code; the field's text is filled once the code has come back from the key.
    generate->trigger();
    if (!QTest::qWaitFor([&] { return !code->text().isEmpty(); }, 10000))
        return fail("no code was shown");
    if (!save_window(*gui, file("passwords")))
        return fail("cannot save the Passwords tab");

    tabs->setCurrentIndex(quillboxapp::GUI::SETTINGS_TAB);
    // The first status value label; its being visible is taken as the sign that the Settings tab
    // has shown the key's status.
    auto* first_value = gui->findChild<QLabel*>(QStringLiteral("value_0"));
    if (!QTest::qWaitFor([&] { return first_value != nullptr && first_value->isVisible(); }, 10000))
        return fail("the Settings tab showed no status");
    if (!save_window(*gui, file("settings")))
        return fail("cannot save the Settings tab");

    // The window is deleted before app goes out of scope at the end of main.
    delete gui.data();
    return 0;
}
