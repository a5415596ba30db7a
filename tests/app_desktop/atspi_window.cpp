// The window on one in-process virtual Quillbox 3, walked page by page for a reader of the
// accessibility bus (atspi_check.py): each line "next" on standard input opens the next page and
// answers "page NAME" on standard output once the page has settled; after the last page it
// answers "done" and ends. The event loop keeps running between pages, so that the bus can ask
// the window anything.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTreeWidget>

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_window.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/settings_tab/settings_tab.hpp"
#include "support/app_test.hpp"
#include "support/secrets_fixture.hpp"

using namespace quillboxapp;
using namespace desktoptest;
using nlohmann::json;

namespace {

// The bus asks the window about everything it shows: waits are longer than offscreen.
constexpr int BUS_WAIT_MS = 15000;

// Flushes after every line, because the reader waits for each answer on a pipe, where standard
// output is otherwise buffered and the line could stay unsent.
void answer(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Returns 1 so that `main` can end with it as its exit status, after saying on standard error what
// went wrong.
int fail(const char* what) {
    std::fprintf(stderr, "atspi_window: %s\n", what);
    return 1;
}

// Opens a Settings entry as a keyboard user would: the tree's current entry.
bool open_setting(GUI& gui, State state) {
    // The Settings view is used as a SettingsTab here only to find the tree item that belongs to
    // `state`.
    auto& settings = static_cast<SettingsTab&>(gui.view(GUI::SETTINGS_TAB));
    // Only the tree's current item is set, as the arrow keys would set it, and then the page is
    // given until no job runs.
    widget<QTreeWidget>(&gui, "settings_tree")->setCurrentItem(settings.item(state));
    return settled(gui, BUS_WAIT_MS);
}

}  // namespace

int main(int argc, char** argv) {
    quillboxapp::Application app(argc, argv);
    quillboxapp::InitLogging logging;
    apptest::log_file() = logging.log_file();
    // A fresh temporary folder for the INI user settings, so a run neither reads nor leaves the
    // user's own settings.
    QTemporaryDir user_settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, user_settings.path());

    // PIN 1234 and three credentials, one of them PIN protected; the credential page waits for two
    // entries in the list.
    secretstest::SimKey key(
        json{{"pin", "1234"},
             {"credentials",
              {{{"name", "bank"}, {"kind", "PWS"}, {"login", "anna"}, {"password", "hunter2"}},
               {{"name", "vault"}, {"kind", "PWS"}, {"pin_protected", true}},
               {{"name", "mail"},
                {"kind", "TOTP"},
                {"secret", "3132333435363738393031323334353637383930"}}}}});
    QPointer<GUI> gui = new GUI(app, apptest::log_file());
    gui->resize(1000, 640);
    if (!QTest::qWaitFor(
            [&] { return gui->device_buttons().size() == 1 && apptest::identities_shown(*gui); },
            15000) ||
        !settled(*gui, BUS_WAIT_MS))
        return fail("the key did not appear");
    auto* tabs = widget<QTabWidget>(gui, "tabs");

    // The pages open in this order, and each starts from the state the one before it left:
    // "pin-dialog" aborts the add form opened by "add-form". An opener returns false when its page
    // could not be reached.
    const std::vector<std::pair<const char*, std::function<bool()>>> pages = {
        {"overview",
         [&] {
             widget<QPushButton>(gui, "btn_more_options")->click();
             return true;
         }},
        {"credential",
         [&] {
             tabs->setCurrentIndex(GUI::PASSWORDS_TAB);
             auto* list = widget<QListWidget>(gui, "secrets_list");
             if (!QTest::qWaitFor([&] { return list->count() == 2; }, 10000))
                 return false;
             // Clicked at the centre of the item, as a mouse user would, rather than selected in
             // code; the page counts as open once the password field has been filled.
             QListWidgetItem* bank = list->findItems(QStringLiteral("bank"), Qt::MatchExactly)[0];
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               list->visualItemRect(bank).center());
             return QTest::qWaitFor(
                        [&] { return !widget<QLineEdit>(gui, "password")->text().isEmpty(); },
                        10000) &&
                    settled(*gui, BUS_WAIT_MS);
         }},
        {"add-form",
         [&] {
             widget<QPushButton>(gui, "btn_add")->click();
             widget<QComboBox>(gui, "select_algorithm")->setCurrentText(QStringLiteral("HOTP"));
             return settled(*gui, BUS_WAIT_MS);
         }},
        {"pin-dialog",
         [&] {
             widget<QPushButton>(gui, "btn_abort")->click();
             // Showing the protected credentials asks for the PIN.
             widget<QCheckBox>(gui, "is_protected")->click();
             return secretstest::wait_for_pin_dialog(10000) != nullptr;
         }},
        {"settings",
         [&] {
             // Waits until no job runs before it leaves the Passwords tab.
             if (!settled(*gui, BUS_WAIT_MS))
                 return false;
             tabs->setCurrentIndex(GUI::SETTINGS_TAB);
             return open_setting(*gui, State::Fido);
         }},
        {"pin-change", [&] { return open_setting(*gui, State::FidoPin); }},
        {"passkeys", [&] { return open_setting(*gui, State::FidoPasskeys); }},
        {"welcome",
         [&] {
             widget<QPushButton>(gui, "btn_home")->click();
             return true;
         }},
    };

    std::size_t next = 0;
    std::string line;
    // Standard input is read from inside the event loop, so that the loop never blocks and the bus
    // can still query the window between commands.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error stops the run with status 1.
        if (count <= 0) {
            app.exit(1);
            return;
        }
        // A command may come split across reads, or several may come in one read. Given "ne" and
        // then "xt\nnext\n", the first read yields nothing and the second yields two commands; any
        // incomplete rest stays in `line`.
        line.append(buffer, static_cast<std::size_t>(count));
        for (auto end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
            const std::string command = line.substr(0, end);
            line.erase(0, end + 1);
            // Any line other than "next" is ignored.
            if (command != "next")
                continue;
            // There are eight pages, so the ninth "next" answers "done" and ends the run with
            // status 0.
            if (next == pages.size()) {
                answer("done");
                app.exit(0);
                return;
            }
            const auto& [name, open] = pages[next++];
            if (!open()) {
                std::fprintf(stderr, "atspi_window: cannot open the page %s\n", name);
                app.exit(1);
                return;
            }
            answer((std::string("page ") + name).c_str());
        }
    });
    // Tells the reader that the key is shown and nothing runs, so it can send its first "next".
    answer("ready");
    const int status = QApplication::exec();
    // The window is deleted only after the event loop has returned, since the loop may still be
    // serving the bus until then.
    delete gui.data();
    return status;
}
