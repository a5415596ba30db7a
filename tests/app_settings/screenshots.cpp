// Takes the Settings tab's screenshots for the documentation: the window as a user sees it,
// against the keys of a running simulator daemon (QUILLBOX_SIMULATOR), on a real X display.
//   settings_screenshots OUTPUT_DIR        (see screenshots.sh, which runs it under Xvfb)
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>

#include "quillboxapp/application.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"

using quillboxapp::SettingsTab;
using quillboxapp::State;

namespace {

bool save_window(QWidget& window, const QString& file) {
    QTest::qWait(300);  // let the last paint reach the display
    const QRect area = window.frameGeometry();
    const QPixmap shot =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(file);
}

// Clicks an entry where the user sees it; false when it is not where the tree shows it.
bool click(SettingsTab& tab, State state) {
    auto* tree = tab.findChild<QTreeWidget*>(QStringLiteral("settings_tree"));
    QTreeWidgetItem* item = tab.item(state);
    tree->scrollToItem(item);  // unfolds its app, as the user would first
    QTest::qWait(100);         // the unfolded rows are laid out on the next pass
    const QPoint centre = tree->visualItemRect(item).center();
    if (tree->itemAt(centre) != item)
        return false;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centre);
    return true;
}

int fail(const char* what) {
    std::fprintf(stderr, "settings_screenshots: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    if (argc != 2)
        return fail("usage: settings_screenshots OUTPUT_DIR");
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The size and position of the user's own window play no part.
    QTemporaryDir window_state;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, window_state.path());
    quillboxapp::InitLogging logging;
    QPointer<quillboxapp::GUI> gui = new quillboxapp::GUI(app, logging.log_file());
    gui->resize(1000, 620);
    if (!QTest::qWaitFor([&] { return !gui->device_buttons().empty(); }, 10000))
        return fail("no key appeared");
    auto* tabs = gui->findChild<QTabWidget*>(QStringLiteral("tabs"));
    tabs->setCurrentIndex(2);
    auto& tab = dynamic_cast<SettingsTab&>(gui->view(2));

    if (!click(tab, State::Fido))
        return fail("cannot click FIDO2");
    auto* first_value = tab.findChild<QLabel*>(QStringLiteral("value_0"));
    if (!QTest::qWaitFor([&] { return first_value->isVisible(); }, 10000))
        return fail("the FIDO2 status did not arrive");
    if (!save_window(*gui, out.filePath(QStringLiteral("settings-fido2-overview.png"))))
        return fail("cannot save the FIDO2 overview");

    if (!click(tab, State::Passwords))
        return fail("cannot click Passwords");
    if (!QTest::qWaitFor([&] { return first_value->isVisible(); }, 10000))
        return fail("the Passwords status did not arrive");
    if (!save_window(*gui, out.filePath(QStringLiteral("settings-passwords-overview.png"))))
        return fail("cannot save the Passwords overview");
    if (!click(tab, State::FidoReset))
        return fail("cannot click the FIDO2 reset");
    if (!QTest::qWaitFor([&] { return first_value->isVisible(); }, 10000))
        return fail("the FIDO2 status did not arrive on the reset page");
    if (!save_window(*gui, out.filePath(QStringLiteral("settings-fido2-reset.png"))))
        return fail("cannot save the FIDO2 reset page");

    // The Passkeys page, unlocked with the PIN and one passkey chosen.
    if (!click(tab, State::Fido) || !click(tab, State::FidoPasskeys))
        return fail("cannot click the Passkeys page");
    auto* passkeys_pin = tab.findChild<QLineEdit*>(QStringLiteral("passkeys_pin"));
    if (!QTest::qWaitFor([&] { return passkeys_pin->isVisible(); }, 10000))
        return fail("the Passkeys page did not ask for the PIN");
    QTest::keyClicks(passkeys_pin, QStringLiteral("demo-pin"));
    QTest::mouseClick(tab.findChild<QPushButton*>(QStringLiteral("btn_passkeys_unlock")),
                      Qt::LeftButton);
    auto* passkeys = tab.findChild<QTreeWidget*>(QStringLiteral("passkeys_list"));
    if (!QTest::qWaitFor([&] { return passkeys->isVisible(); }, 10000))
        return fail("the passkeys were not listed");
    passkeys->setCurrentItem(passkeys->topLevelItem(1)->child(0));
    if (!save_window(*gui, out.filePath(QStringLiteral("settings-fido2-passkeys.png"))))
        return fail("cannot save the Passkeys page");

    if (!click(tab, State::Fido) || !click(tab, State::FidoPin))
        return fail("cannot click the FIDO2 PIN change");
    auto* current = tab.findChild<QLineEdit*>(QStringLiteral("current_password"));
    if (!QTest::qWaitFor([&] { return current->isEnabled(); }, 10000))
        return fail("the PIN form did not ask for the current PIN");
    QTest::keyClicks(current, QStringLiteral("demo-pin"));
    QTest::keyClicks(tab.findChild<QLineEdit*>(QStringLiteral("new_password")),
                     QStringLiteral("new-demo"));
    QTest::keyClicks(tab.findChild<QLineEdit*>(QStringLiteral("repeat_password")),
                     QStringLiteral("new-dem0"));
    if (!save_window(*gui, out.filePath(QStringLiteral("settings-fido2-pin-mismatch.png"))))
        return fail("cannot save the PIN form");

    // Mended, the repetition lets the PIN be saved; the key's confirmation is then shown.
    auto* repeat = tab.findChild<QLineEdit*>(QStringLiteral("repeat_password"));
    repeat->clear();
    QTest::keyClicks(repeat, QStringLiteral("new-demo"));
    auto* save = tab.findChild<QPushButton*>(QStringLiteral("btn_save"));
    if (!save->isEnabled())
        return fail("the PIN form does not let the PIN be saved");
    QTest::mouseClick(save, Qt::LeftButton);
    auto* status = gui->findChild<QLabel*>(QStringLiteral("status"));
    if (!QTest::qWaitFor(
            [&] {
                return status->text() == QStringLiteral("done - please use new pin to verify key");
            },
            10000))
        return fail("the key did not confirm the new PIN");
    if (!save_window(*gui, out.filePath(QStringLiteral("settings-fido2-pin-changed.png"))))
        return fail("cannot save the changed PIN form");

    delete gui.data();
    return 0;
}
