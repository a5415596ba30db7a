// Takes the screenshot of the add form filled from a pasted otpauth link for the documentation,
// against a running simulator daemon (QUILLBOX_SIMULATOR) on a real X display:
//   link_screenshot FILE       (see link_screenshot.sh, which runs it under Xvfb)
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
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

namespace {

// A demonstration secret, known from many examples; never a real one.
const char* const DEMO_LINK =
    "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example"
    "&algorithm=SHA256&digits=8&period=30";

int fail(const char* what) {
    std::fprintf(stderr, "link_screenshot: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    if (argc != 2)
        return fail("usage: link_screenshot FILE");
    // The size and position of the user's own window play no part.
    QTemporaryDir window_state;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, window_state.path());
    quillboxapp::InitLogging logging;
    QPointer<quillboxapp::GUI> gui = new quillboxapp::GUI(app, logging.log_file());
    gui->resize(1000, 620);
    if (!QTest::qWaitFor(
            [&] {
                return gui->device_buttons().size() == 1 &&
                       gui->device_buttons().front()->data()->identity() ==
                           quillboxapp::Identity::Read;
            },
            15000))
        return fail("the key did not appear");
    auto* tabs = gui->findChild<QTabWidget*>(QStringLiteral("tabs"));
    tabs->setCurrentIndex(quillboxapp::GUI::PASSWORDS_TAB);
    auto* list = gui->findChild<QListWidget*>(QStringLiteral("secrets_list"));
    if (!QTest::qWaitFor([&] { return list != nullptr && list->count() > 0; }, 10000))
        return fail("the credentials were not listed");

    QTest::mouseClick(gui->findChild<QPushButton*>(QStringLiteral("btn_add")), Qt::LeftButton);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(DEMO_LINK));
    QTest::mouseClick(gui->findChild<QPushButton*>(QStringLiteral("btn_paste_link")),
                      Qt::LeftButton);
    auto* name = gui->findChild<QLineEdit*>(QStringLiteral("name"));
    if (!QTest::qWaitFor([&] { return !name->text().isEmpty(); }, 5000))
        return fail("the form was not filled");
    QTest::qWait(400);  // let the last paint reach the display
    const QRect area = gui->frameGeometry();
    if (!gui->screen()
             ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
             .save(QString::fromLocal8Bit(argv[1])))
        return fail("cannot save the screenshot");
    QGuiApplication::clipboard()->clear();
    delete gui.data();
    return 0;
}
