// Commands about a key's FIDO2 authenticator: its getInfo and PIN state, the PIN, and its reset.
// PINs are read without echo from the terminal, or from standard input when that is not one;
// never from the command line.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/command.hpp"
#include "cli/failure_text.hpp"
#include "cli/fido2_key.hpp"
#include "cli/terminal.hpp"
#include "cli/touch_wait.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/fido2/client_pin.hpp"
#include "quillbox/fido2/device.hpp"

namespace quillbox::cli {

namespace {

using fido2::ClientPin;
using fido2::Fido2Device;

using Authenticator = Fido2Key;

// Asked twice on a terminal so that a typing mistake does not become the PIN; a script gives it
// once.
SecureBytes read_new_pin(const Context& context) {
    // The prompts and the label go through context.err, not the output stream, so standard output
    // carries only the command's result.
    SecureBytes pin =
        read_new_secret("New FIDO2 PIN: ", "New FIDO2 PIN again: ", "new FIDO2 PIN", context.err);
    // The new PIN is checked right after it is read, before set_pin or change_pin sends anything
    // to the key.
    fido2::check_new_pin(pin);
    return pin;
}

// The PIN retries are asked for only when getInfo says a PIN is set. Otherwise no ClientPin is
// built and the retries stay empty.
void show_info(Context& context, Args& args) {
    args.finish();
    Authenticator authenticator(context);
    const fido2::Info& info = authenticator.fido->info();
    std::optional<bool> pin_set = info.client_pin();
    std::optional<int> retries;
    if (pin_set.value_or(false)) {
        ClientPin client(*authenticator.fido);
        retries = retries_of(client);
    }
    nlohmann::json data = {
        {"path", authenticator.path()},
        {"versions", info.versions},
        {"extensions", info.extensions},
        {"pin_set", pin_set ? nlohmann::json(*pin_set) : nullptr},
        {"pin_retries", retries ? nlohmann::json(*retries) : nullptr},
        {"pin_protocols", info.pin_protocols},
        {"aaguid", to_hex(info.aaguid)},
    };
    // getInfo's client PIN option has three states. Absent means the key has no PIN support ("not
    // supported"), false means "no", and true means "yes".
    std::string pin_text = !pin_set ? "not supported" : *pin_set ? "yes" : "no";
    // Retries show as a number when known. They show as "unknown" when a PIN is set but no count
    // came back, and "n/a" when there is no PIN at all.
    std::string retries_text = retries                   ? std::to_string(*retries)
                               : pin_set.value_or(false) ? "unknown"
                                                         : "n/a";
    // fmt::join lists each array separated by ", ". An empty list leaves the field blank after its
    // label.
    std::string text = fmt::format(
        "Path:           {}\n"
        "Versions:       {}\n"
        "Extensions:     {}\n"
        "PIN set:        {}\n"
        "PIN retries:    {}\n"
        "PIN protocols:  {}\n"
        "AAGUID:         {}\n",
        authenticator.path(), fmt::join(info.versions, ", "), fmt::join(info.extensions, ", "),
        pin_text, retries_text, fmt::join(info.pin_protocols, ", "), to_hex(info.aaguid));
    context.emit(data, text);
}

void set_pin(Context& context, Args& args) {
    args.finish();
    Authenticator authenticator(context);
    ClientPin client(*authenticator.fido);
    // The existing-PIN check comes before reading, so no PIN is asked for on a key that already
    // has one.
    if (authenticator.pin_set())
        throw Error(fmt::format(
            "The key at {} already has a FIDO2 PIN; change it with quillbox fido2 change-pin",
            authenticator.path()));
    SecureBytes pin = read_new_pin(context);
    // Any Error from the key goes to pin_failure together with the operation's name and the client
    // used.
    try {
        client.set_pin(pin);
    } catch (const Error& e) {
        pin_failure("Setting the FIDO2 PIN", e, client);
    }
    context.emit({{"path", authenticator.path()}, {"pin_set", true}},
                 fmt::format("The FIDO2 PIN of the key at {} is set", authenticator.path()));
}

void change_pin(Context& context, Args& args) {
    args.finish();
    Authenticator authenticator(context);
    ClientPin client(*authenticator.fido);
    // Without a PIN there is nothing to change, so this check fails before any prompt.
    if (!authenticator.pin_set())
        throw Error(
            fmt::format("The key at {} has no FIDO2 PIN yet; set one with quillbox fido2 set-pin",
                        authenticator.path()));
    // The current PIN is read before the new one. That order matches the two stdin lines in the
    // change-pin example.
    SecureBytes current = read_secret("Current FIDO2 PIN: ", "current FIDO2 PIN", context.err);
    SecureBytes pin = read_new_pin(context);
    try {
        client.change_pin(current, pin);
    } catch (const Error& e) {
        pin_failure("Changing the FIDO2 PIN", e, client);
    }
    context.emit({{"path", authenticator.path()}, {"pin_changed", true}},
                 fmt::format("The FIDO2 PIN of the key at {} is changed", authenticator.path()));
}

void reset(Context& context, Args& args) {
    args.finish();
    Authenticator authenticator(context);
    // The TouchWait is declared inside the try, so it is destroyed before either handler runs. Its
    // prompt has ended by the time an error is reported.
    try {
        TouchWait wait(context, "Touch the key to confirm the FIDO2 reset");
        authenticator.fido->reset();
    } catch (const CtapError& e) {
        if (e.code() == ctap_code::NOT_ALLOWED)
            throw Error(fmt::format(
                "The key refused the FIDO2 reset ({}): a key takes it only within 10 seconds of "
                "being plugged in. Plug it in again and repeat the command at once",
                e.what()));
        throw Error(fmt::format("The FIDO2 reset failed: {}", failure_text(e)));
    } catch (const Error& e) {
        throw Error(fmt::format("The FIDO2 reset failed: {}", failure_text(e)));
    }
    context.emit({{"path", authenticator.path()}, {"reset", true}},
                 fmt::format("Reset the FIDO2 app of the key at {}: its credentials and its PIN "
                             "are gone",
                             authenticator.path()));
}

// The fido2 reset entry passes only four fields and leaves out the examples the others give.
void register_fido2_commands(Registry& registry) {
    registry.add({"fido2 info",
                  "",
                  "Show a key's FIDO2 versions, extensions and PIN state",
                  show_info,
                  {},
                  {{"quillbox --json fido2 info", "versions, extensions and \"pin_retries\""}}});
    registry.add({"fido2 set-pin",
                  "",
                  "Set the first FIDO2 PIN (asked without echo, or one line of stdin)",
                  set_pin,
                  {},
                  {{"quillbox fido2 set-pin", "asks for the new PIN twice, without echo"}}});
    registry.add({"fido2 change-pin",
                  "",
                  "Change the FIDO2 PIN (current, then new: asked as for set-pin)",
                  change_pin,
                  {},
                  {{"printf '%s\\n%s\\n' \"$OLD\" \"$NEW\" | quillbox fido2 change-pin",
                    "both PINs from a script, one per line"}}});
    registry.add({"fido2 reset", "",
                  "Remove every FIDO2 credential and the PIN (touch; within 10 s of plugging in)",
                  reset});
}

const GroupRegistration registration(register_fido2_commands);

}  // namespace

}  // namespace quillbox::cli
