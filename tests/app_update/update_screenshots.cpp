// Takes the screenshots of the window's firmware update for the documentation (docs/update-*.png)
// against a running simulator daemon (QUILLBOX_SIMULATOR) whose test maker publishes the
// releases (QUILLBOX_SETTINGS), on a real X display:
//   update_screenshots OUTPUT_DIR SOCKET       (see update_screenshots.sh, which runs it)
//
// The daemon serves three Quillbox 3 keys: "one" (v1.8.2, its touch given by hand, slow to
// restart), "two" (on the newest version) and "stuck" (sent into its bootloader here, as an
// update that did not finish leaves it). "one" is updated while the others stay connected and
// untouched; then "stuck" is finished from its Overview.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>

#include "quillbox/platform/simulator_client.hpp"
#include "quillboxapp/application.hpp"
#include "quillboxapp/device_data.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/overview_tab/overview_tab.hpp"
#include "quillboxapp/prompt_box.hpp"
#include "quillboxapp/qb3_button.hpp"

namespace {

using nlohmann::json;

// The window, and the prompt box when it shows, as one picture.
bool save_shot(QWidget& window, const QString& file, QWidget* box = nullptr) {
    QTest::qWait(500);  // let the last paint reach the display
    QRect area = window.frameGeometry();
    if (box != nullptr && box->isVisible())
        area = area.united(box->frameGeometry());
    const QPixmap shot =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(file);
}

int fail(const char* what) {
    std::fprintf(stderr, "update_screenshots: %s\n", what);
    return 1;
}

// The keys as the daemon tells them, by id.
std::map<std::string, json> keys_of(quillbox::platform::SimulatorClient& control) {
    std::map<std::string, json> keys;
    const json listed = control.request({{"op", "list_keys"}});
    for (const auto& key : listed["keys"])
        keys[key["id"].get<std::string>()] = key;
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    if (argc != 3)
        return fail("usage: update_screenshots OUTPUT_DIR SOCKET");
    const QDir out(QString::fromLocal8Bit(argv[1]));
    quillbox::platform::SimulatorClient control(argv[2]);

    // The size and position of the user's own window play no part.
    QTemporaryDir window_state;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, window_state.path());
    quillboxapp::InitLogging logging;

    control.request({{"op", "bootloader"}, {"key", "stuck"}});
    QPointer<quillboxapp::GUI> gui = new quillboxapp::GUI(app, logging.log_file());
    gui->resize(1000, 700);
    gui->move(20, 20);
    auto& overview = gui->overview();
    auto* box = gui->prompt_box().box();
    const auto buttons = [&] { return gui->device_buttons(); };
    const auto button_of = [&](const char* id) -> quillboxapp::Qb3Button* {
        const std::string path = keys_of(control)[id]["device"]["path"];
        for (auto* button : buttons())
            if (button->data()->path() == path)
                return button;
        return nullptr;
    };
    const auto label = [&](const char* name) {
        return gui->findChild<QLabel*>(QString::fromLatin1(name));
    };
    const auto button = [&](const char* name) {
        return gui->findChild<QPushButton*>(QString::fromLatin1(name));
    };
    const auto asked = [&](const QString& start) {
        return QTest::qWaitFor([&] { return box->isVisible() && box->text().startsWith(start); },
                               20000);
    };
    if (!QTest::qWaitFor([&] { return buttons().size() == 3 && button_of("one") != nullptr; },
                         15000))
        return fail("the three keys did not appear");
    const auto before = keys_of(control);

    // A key on the newest version: "up to date".
    QTest::mouseClick(button_of("two"), Qt::LeftButton);
    if (!QTest::qWaitFor(
            [&] { return label("qb3_latest")->text() == QStringLiteral("up to date"); }, 15000))
        return fail("the key on the newest version was not shown up to date");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-up-to-date.png"))))
        return fail("cannot save the up-to-date key");

    // The update of "one" beside the two others: the question before the download shows the
    // versions, the size and the release's notes.
    QTest::mouseClick(button_of("one"), Qt::LeftButton);
    if (!QTest::qWaitFor(
            [&] { return label("qb3_latest")->text().endsWith(QStringLiteral("available")); },
            15000))
        return fail("the newer release was not shown");
    if (!button("btn_update")->isEnabled())
        return fail("the update was not offered beside other keys");
    QTest::mouseClick(button("btn_update"), Qt::LeftButton);
    if (!asked(QStringLiteral("Do you want to download")))
        return fail("no download question");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-confirm-download.png")), box))
        return fail("cannot save the download question");
    gui->prompt_box().accept_button()->click();

    // After the download and the image check: the signature under the update question.
    if (!asked(QStringLiteral("Please do not remove")))
        return fail("no update question");
    if (!box->informativeText().contains(QStringLiteral("Signed by Quillbox, verified")))
        return fail("the signature check is not shown");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-confirm-update.png")), box))
        return fail("cannot save the update question");
    gui->prompt_box().accept_button()->click();

    // The key waits for its touch: a step with Cancel; then the restart into the bootloader.
    if (!QTest::qWaitFor(
            [&] { return label("update_step")->text().startsWith(QStringLiteral("Touch")); },
            20000))
        return fail("no touch step");
    QTest::qWait(800);  // the key's button pulses
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-wait-touch.png"))))
        return fail("cannot save the touch step");
    control.request({{"op", "press"}, {"key", "one"}});
    if (!QTest::qWaitFor(
            [&] {
                return label("update_step")
                    ->text()
                    .startsWith(QStringLiteral("Waiting for the Quillbox 3 to restart"));
            },
            20000))
        return fail("no restart step");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-wait-restart.png"))))
        return fail("cannot save the restart step");

    // The result stays on the Overview of the updated key, which the window shows again; the
    // other keys are still listed and were not written to.
    if (!QTest::qWaitFor([&] { return !overview.update_running(); }, 90000))
        return fail("the update did not end");
    if (!QTest::qWaitFor(
            [&] {
                return buttons().size() == 3 && gui->selected() &&
                       gui->selected()->path() == keys_of(control)["one"]["device"]["path"];
            },
            20000))
        return fail("the window did not come back to the updated key");
    auto after = keys_of(control);
    if (after["one"]["firmware"] != "v1.8.4" ||
        after["two"]["firmware"] != before.at("two")["firmware"] ||
        after["two"]["touch_requests"] != before.at("two")["touch_requests"] ||
        after["stuck"]["mode"] != before.at("stuck")["mode"])
        return fail("another key than the one chosen changed");
    if (!QTest::qWaitFor(
            [&] { return label("qb3_latest")->text() == QStringLiteral("up to date"); }, 15000))
        return fail("the updated key was not shown up to date");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-two-keys-result.png"))))
        return fail("cannot save the result");

    // The key left in its bootloader: what happened, and "Finish the update".
    QTest::mouseClick(button_of("stuck"), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return button("btn_finish_update")->isVisible(); }, 10000))
        return fail("no Finish the update");
    if (!QTest::qWaitFor(
            [&] { return label("qb3_latest")->text().startsWith(QStringLiteral("v1.8.4")); },
            15000))
        return fail("the newest release was not named");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-stranded-key.png"))))
        return fail("cannot save the stranded key");
    QTest::mouseClick(button("btn_finish_update"), Qt::LeftButton);
    if (!asked(QStringLiteral("An update of this Quillbox 3 did not finish")))
        return fail("no finishing question");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-finish-question.png")), box))
        return fail("cannot save the finishing question");
    gui->prompt_box().accept_button()->click();
    if (!QTest::qWaitFor([&] { return !overview.update_running(); }, 90000))
        return fail("the finishing update did not end");
    if (!QTest::qWaitFor([&] { return keys_of(control)["stuck"]["mode"] == "firmware"; }, 20000))
        return fail("the stranded key did not come back");
    if (!QTest::qWaitFor(
            [&] {
                return buttons().size() == 3 && gui->selected() &&
                       gui->selected()->path() == keys_of(control)["stuck"]["device"]["path"] &&
                       label("qb3_latest")->text() == QStringLiteral("up to date");
            },
            20000))
        return fail("the window did not show the finished key");
    if (!save_shot(*gui, out.filePath(QStringLiteral("update-finished.png"))))
        return fail("cannot save the finished key");

    delete gui.data();
    return 0;
}
