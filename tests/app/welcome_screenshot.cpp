// Takes the welcome page's screenshot with an application update available (docs/), on a real X
// display, against the release service of a running simulator daemon started with --maker
// (QUILLBOX_SETTINGS points at the maker's settings).
//   welcome_screenshot OUTPUT_FILE        (see welcome_screenshot.sh, which runs it under Xvfb)
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "quillboxapp/application.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/welcome_tab.hpp"

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: welcome_screenshot OUTPUT_FILE\n");
        return 2;
    }
    // The size and position of the user's own window play no part.
    QTemporaryDir window_state;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, window_state.path());
    quillboxapp::InitLogging logging;
    QPointer<quillboxapp::GUI> gui = new quillboxapp::GUI(app, logging.log_file());
    gui->resize(1000, 620);
    QTest::qWait(500);
    auto* check = gui->welcome_tab().findChild<QPushButton*>(QStringLiteral("CheckUpdate"));
    QTest::mousePress(check, Qt::LeftButton);
    QTest::mouseRelease(check, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return check->text() == QStringLiteral("update available"); },
                         15000)) {
        std::fprintf(stderr, "welcome_screenshot: the check said %s\n", qPrintable(check->text()));
        return 1;
    }
    QTest::qWait(300);  // let the last paint reach the display
    const QRect area = gui->frameGeometry();
    const QPixmap shot =
        gui->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool saved = shot.save(QString::fromLocal8Bit(argv[1]));
    delete gui.data();
    return saved ? 0 : 1;
}
