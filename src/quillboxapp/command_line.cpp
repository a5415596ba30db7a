/*
 * Answers --version and --help before Qt sees the arguments, so either can be used without a
 * display. The arguments are scanned in order and the first recognised option decides the answer.
 * Every other argument is ignored here and left for Qt.
 */
#include "quillboxapp/command_line.hpp"

#include <ostream>
#include <string_view>

#include "quillboxapp/app_info.hpp"

namespace quillboxapp {

namespace {

constexpr const char* USAGE =
    "Usage: quillbox-app [QT-OPTIONS]\n"
    "\n"
    "Opens the window that manages Quillbox keys: their firmware, passwords and PINs.\n"
    "Arguments other than these go to Qt (for example -platform, -style).\n"
    "\n"
    "Options:\n"
    "  --version    print the version\n"
    "  -h, --help   print this help\n"
    "\n"
    "Environment:\n"
    "  QBAPP_LOG            also write the log to standard output\n"
    "  QUILLBOX_SETTINGS    a settings file (release service, trust anchors)\n"
    "  QUILLBOX_SIMULATOR   the socket of a key simulator, whose virtual keys are used\n"
    "\n"
    "The command-line companion is quillbox (see quillbox --help).\n";

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out) {
    // Starts at 1 to skip the program's name. With "-style fusion --help --version", the scan
    // reaches --help first, so only the usage is printed and 0 is returned.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            out << "quillbox-app " << application_version().toStdString() << "\n";
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            out << USAGE;
            return 0;
        }
    }
    // No option matched, including when argc is 1, so the caller goes on to start the window.
    return std::nullopt;
}

}  // namespace quillboxapp
