// quillbox update: a firmware update of one key, with the questions on the terminal.
#include <QCoreApplication>

#include <fmt/format.h>

#include <optional>

#include "cli/command.hpp"
#include "cli/interrupts.hpp"
#include "cli/keys.hpp"
#include "cli/progress_bar.hpp"
#include "cli/terminal.hpp"
#include "cli/update_all.hpp"
#include "cli/update_ui.hpp"
#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/cantrel/update/device_wait.hpp"

namespace quillbox::cli {

namespace {

// Long help handed to the registry beside the short usage line and the examples.
constexpr const char* DETAILS =
    "Updates the firmware of the key (the only one connected, or the one --device or --path\n"
    "names) to the latest release, to the release --version names, or from a firmware container\n"
    "file. The key is followed by its identity through its restarts: other connected keys are\n"
    "never written to.\n"
    "Before the questions it shows the versions, the release notes, the download size and the\n"
    "signature check (with --yes as well).\n"
    "A key already in its bootloader (an update that did not finish) needs\n"
    "--ignore-warning update-from-bootloader.\n"
    "\n"
    "Options:\n"
    "  --all                       every connected key, one after the other, with a table at the\n"
    "                              end; keys on the newest version are skipped, a file goes only\n"
    "                              to the keys of its model\n"
    "  --file FILE                 install the firmware container FILE instead of a release\n"
    "  --version TAG               the release to install (v1.8.2); the latest without it\n"
    "  --reinstall                 install the version the key already runs again (without it,\n"
    "                              such a key is reported up to date)\n"
    "  --yes                       answer every question yes; without a terminal to ask on and\n"
    "                              without --yes, every question is answered no\n"
    "  --ignore-warning WARNING    go on despite this warning (ifs-migration-v2, missing-status,\n"
    "                              sdk-version, update-from-bootloader); may be repeated\n"
    "  --ignore-quilltool-version  ask instead of stopping when the firmware wants a newer tool\n"
    "\n"
    "Ctrl-C is safe until the key has been touched: at a question, during the download and at\n"
    "the touch prompt (the key's touch request is withdrawn) it stops with nothing changed.\n"
    "Once touched, the key restarts into its bootloader: Ctrl-C then asks to wait, and a second\n"
    "one stops and may leave the key in its bootloader; the message gives the command that\n"
    "finishes the update.\n"
    "\n"
    "Exit status: 0 when the key was updated or is up to date (with --all: every key), 1 when\n"
    "the update failed, 2 for a mistake in the command line, 3 when the update was aborted (a\n"
    "question answered no, an older release, Ctrl-C); quillbox --help lists the statuses of\n"
    "particular failures (9 for the network, 10 for a refused image).\n";

// An nRF52 bootloader is a serial port, and Qt's serial ports register socket notifiers that want
// Qt's application object on the thread that uses them; a command-line run has none otherwise
// (and Qt would warn on the error stream).
class QtApplicationScope {
  public:
    // Creates the application object only when none exists yet, so a caller that already runs one
    // keeps it; the optional owns the one made here and destroys it with the scope when update()
    // returns.
    QtApplicationScope() {
        if (QCoreApplication::instance() == nullptr)
            application_.emplace(argc_, argv_);
    }

  private:
    // argc_ and argv_ live in the object because QCoreApplication keeps references to them for its
    // whole lifetime; declared before application_, they are destroyed after it. name_ is a
    // writable array because argv holds non-const char pointers.
    int argc_ = 1;
    char name_[9] = "quillbox";
    char* argv_[2] = {name_, nullptr};
    std::optional<QCoreApplication> application_;
};

// "1.8.3" is taken for the tag v1.8.3; anything else stays as it was given.
std::string release_tag(const std::string& given) {
    // Example: "1.8.2" parses as a version and becomes "v1.8.2"; "v1.8.2" and an empty string come
    // back at once; a text that Version::from_str rejects with an exception, such as "latest", is
    // passed on unchanged.
    if (given.empty() || given.front() == 'v')
        return given;
    try {
        Version::from_str(given);
        return "v" + given;
    } catch (const std::exception&) {
        return given;
    }
}

// What `key` tells of its identity; nothing when it cannot tell or cannot be asked (the update
// reads the key itself and reports what fails).
std::optional<Uuid> identity_of(cantrel::CantrelBase& key) {
    // Any exception gives no identity, which the heading shows as "(no UUID)" and which makes
    // finish_command name the key by its path when other keys are connected.
    try {
        return cantrel::told_identity(key, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "Quillbox 3 5142...0001 at sim:qb3:1, firmware v1.8.2": which key the update is for.
std::string key_heading(cantrel::CantrelBase& key, const std::optional<Uuid>& identity) {
    // Kept for any key that is not a CantrelDevice, and also when reading a device's version
    // throws.
    std::string state = "in its bootloader";
    try {
        if (auto* device = dynamic_cast<cantrel::CantrelDevice*>(&key))
            state = "firmware " + device->admin().version().to_string();
    } catch (const std::exception&) {
        // The update reads the key itself and reports what fails.
    }
    return fmt::format("Updating the {} {} at {}, {}", to_string(key.model()),
                       identity ? identity->to_string() : "(no UUID)", key.path(), state);
}

// Reads every option before args.finish(), rejects the combinations that exclude each other as
// usage errors, then hands over to update_all or to run_update for one key. A status other than
// success leaves as CommandExit with an empty message; for one key, run_update has printed the
// report already.
void update(Context& context, Args& args) {
    UpdateRequest request;
    if (auto file = args.option("file"))
        request.file = *file;
    if (auto version = args.option("version"))
        request.version = release_tag(*version);
    const bool yes = args.flag("yes");
    const bool all = args.flag("all");
    const bool reinstall = args.flag("reinstall");
    request.ignore_quilltool_version = args.flag("ignore-quilltool-version");
    // Each call takes the next --ignore-warning until none is left; a name that Warning::from_str
    // rejects becomes a usage error.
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
    if (all && context.path)
        throw UsageError("--all and --path exclude each other");
    if (all && context.device)
        throw UsageError("--all and --device exclude each other");

    // Created before any key is opened and kept until update() returns, so a bootloader's serial
    // port finds the application object on this thread; the interrupts object likewise spans the
    // --all path and the single-key path.
    const QtApplicationScope qt;
    UpdateInterrupts interrupts;
    TerminalUpdateOptions options;
    options.assume_yes = yes;
    // Without a terminal on standard input and without --yes, every question is answered no.
    options.can_ask = input_is_terminal();
    options.show_progress = progress_wanted(context);
    options.reinstall = reinstall;
    if (all) {
        const int status = update_all(context, request, options);
        if (status != UPDATE_SUCCEEDED)
            throw CommandExit(status, "");
        return;
    }
    auto key = select_key(context);
    // A key already in its bootloader is opened here; the procedure uses it as it is.
    std::optional<cantrel::BootloaderScope> opened;
    // Only a key already in its bootloader is opened here; the scope stays open around the whole
    // run_update.
    if (auto* bootloader = dynamic_cast<cantrel::CantrelBootloader*>(key.get()))
        opened.emplace(*bootloader);
    // The count includes this key: with two keys connected it is 2, so others_connected is true
    // and the finish command names the key, by UUID when the identity is known, else by path.
    const bool others_connected = cantrel::list().size() > 1;
    const auto identity = identity_of(*key);
    // Stored before the update starts, so the message after a Ctrl-C in the critical part can give
    // the command.
    UpdateInterrupts::set_finish_command(finish_command(others_connected, identity));
    context.note(key_heading(*key, identity));
    TerminalUpdateUi ui(key->model(), context.err, options);
    // Follows the key through its restarts; perform_update reads the identity it followed for the
    // line under a failure.
    cantrel::DeviceWait device_wait;
    const int status =
        run_update(*key, request, ui, device_wait, context, std::nullopt, others_connected);
    if (status != UPDATE_SUCCEEDED)
        throw CommandExit(status, "");
}

void register_update_command(Registry& registry) {
    registry.add({"update",
                  "[--all] [--file FILE] [--version TAG] [--reinstall] [--yes] "
                  "[--ignore-warning WARNING]... [--ignore-quilltool-version]",
                  "Update a key's firmware, or every key's (exit status 3 when aborted)",
                  update,
                  DETAILS,
                  {{"quillbox update", "the latest release, after asking y/N for each step"},
                   {"quillbox --device 5142 update --file firmware-qb3-v1.8.2.zip --yes",
                    "a container file on the key whose UUID begins with 5142, without "
                    "questions"},
                   {"quillbox update --all --yes", "every connected key to its newest release"}}});
}

// A namespace-scope object, constructed during static initialization with register_update_command,
// so no explicit call registers the command.
const GroupRegistration registration(register_update_command);

}  // namespace

}  // namespace quillbox::cli
