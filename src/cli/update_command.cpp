// quillbox update: a firmware update of one key, with the questions on the terminal.
#include <QCoreApplication>

#include <fmt/format.h>

#include <optional>

#include "cli/command.hpp"
#include "cli/interrupts.hpp"
#include "cli/keys.hpp"
#include "cli/progress_bar.hpp"
#include "cli/terminal.hpp"
#include "cli/update_ui.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"

namespace quillbox::cli {

namespace {

constexpr const char* DETAILS =
    "Updates the firmware of the key (the only one connected, or the one --path names) to the\n"
    "latest release, to the release --version names, or from a firmware container file.\n"
    "A key already in its bootloader needs --ignore-warning update-from-bootloader.\n"
    "\n"
    "Options:\n"
    "  --file F                   install the firmware container F instead of a release\n"
    "  --version TAG              the release to install (v1.8.2); the latest without it\n"
    "  --yes                      answer every question yes; without a terminal to ask on and\n"
    "                             without --yes, every question is answered no\n"
    "  --ignore-warning ID        go on despite this warning (ifs-migration-v2, missing-status,\n"
    "                             sdk-version, update-from-bootloader); may be repeated\n"
    "  --ignore-quilltool-version ask instead of stopping when the firmware wants a newer tool\n"
    "\n"
    "Ctrl-C before the key restarts into its bootloader stops the update cleanly. Once it has\n"
    "restarted, Ctrl-C asks to wait; a second one stops and may leave the key in its\n"
    "bootloader: run quillbox update again to finish the update.\n"
    "\n"
    "Exit status: 0 when the key was updated, 1 when the update failed, 2 for a mistake in the\n"
    "command line, 3 when the update was aborted (a question answered no, an older release,\n"
    "Ctrl-C); quillbox --help lists the statuses of particular failures (9 for the network, 10\n"
    "for a refused image).\n";

// An nRF52 bootloader is a serial port, and Qt's serial ports register socket notifiers that want
// Qt's application object on the thread that uses them; a command-line run has none otherwise
// (and Qt would warn on the error stream).
class QtApplicationScope {
  public:
    QtApplicationScope() {
        if (QCoreApplication::instance() == nullptr)
            application_.emplace(argc_, argv_);
    }

  private:
    int argc_ = 1;
    char name_[9] = "quillbox";
    char* argv_[2] = {name_, nullptr};
    std::optional<QCoreApplication> application_;
};

void update(Context& context, Args& args) {
    UpdateRequest request;
    if (auto file = args.option("file"))
        request.file = *file;
    request.version = args.option("version");
    const bool yes = args.flag("yes");
    request.ignore_quilltool_version = args.flag("ignore-quilltool-version");
    while (auto id = args.option("ignore-warning")) {
        try {
            request.ignore_warnings.insert(cantrel::Warning::from_str(*id));
        } catch (const ValueError& e) {
            throw UsageError(e.what());
        }
    }
    args.finish();
    if (request.file && request.version)
        throw UsageError("--file and --version exclude each other");

    const QtApplicationScope qt;
    UpdateInterrupts interrupts;
    auto key = select_key(context);
    // A key already in its bootloader is opened here; the procedure uses it as it is.
    std::optional<cantrel::BootloaderScope> opened;
    if (auto* bootloader = dynamic_cast<cantrel::CantrelBootloader*>(key.get()))
        opened.emplace(*bootloader);
    TerminalUpdateOptions options;
    options.assume_yes = yes;
    options.can_ask = input_is_terminal();
    options.show_progress = progress_wanted(context);
    TerminalUpdateUi ui(key->model(), context.err, options);
    cantrel::DeviceWait device_wait;
    const int status = run_update(*key, request, ui, device_wait, context);
    if (status != UPDATE_SUCCEEDED)
        throw CommandExit(status, "");
}

void register_update_command(Registry& registry) {
    registry.add({"update",
                  "[--file F] [--version TAG] [--yes] [--ignore-warning ID]... "
                  "[--ignore-quilltool-version]",
                  "Update a key's firmware (exit status 3 when aborted)", update, DETAILS});
}

const GroupRegistration registration(register_update_command);

}  // namespace

}  // namespace quillbox::cli
