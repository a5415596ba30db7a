// Commands about the keys themselves: listing, status, reboot, wink, random bytes, resets.
#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/confirmation.hpp"
#include "cli/keys.hpp"
#include "cli/touch_wait.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

// Null becomes "-"; any other value is read as a JSON string, so a number or boolean here makes
// nlohmann's get throw a type_error.
std::string text_or_dash(const nlohmann::json& value) {
    return value.is_null() ? "-" : value.get<std::string>();
}

// Columns padded to their widest cell, two blanks apart.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    // A first pass sizes each column to its widest cell over all rows, header included. Rows may
    // differ in length, so the widths vector grows to the longest row.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        // Each cell but the last gets blanks up to its column's width plus two. For example, with
        // widths 9 and 5, "PATH" is followed by 9 - 4 + 2 = 7 blanks. The last cell is never
        // padded, so lines carry no trailing blanks, and no rows gives an empty string.
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

// The JSON array built here serves twice: it is the --json output and the source of the table
// rows. That keeps the two views of each key the same.
void list_keys(Context& context, Args& args) {
    args.finish();
    nlohmann::json keys = nlohmann::json::array();
    for (auto& probe : cantrel::survey())
        keys.push_back(describe_key(probe));
    // With no key found, the JSON still has the shape {"keys": []}, and the text is a single
    // sentence instead of a header-only table.
    if (keys.empty()) {
        context.nothing({{"keys", keys}}, "No Quillbox key found");
        return;
    }
    // Path, UUID and version may be null and show as "-". Model, mode and state are converted
    // straight to strings, so they must be JSON strings in what describe_key returns.
    std::vector<std::vector<std::string>> rows = {
        {"PATH", "MODEL", "MODE", "UUID", "VERSION", "STATE"}};
    for (const auto& key : keys)
        rows.push_back({text_or_dash(key["path"]), key["model"], key["mode"],
                        text_or_dash(key["uuid"]), text_or_dash(key["version"]), key["state"]});
    context.emit({{"keys", keys}}, table(rows));
}

// Identity fields come from the key object and the rest from the admin app's status. Every
// optional field that is absent becomes JSON null and "-" in the text.
void show_status(Context& context, Args& args) {
    args.finish();
    auto key = select_firmware_key(context);
    const auto uuid = key->uuid();
    nlohmann::json data = {
        {"path", key->path()},
        {"model", std::string(to_string(key->model()))},
        {"name", key->name()},
        {"mode", mode_of(*key)},
        {"uuid", uuid ? nlohmann::json(uuid->to_string()) : nullptr},
        {"version", key->admin().version().to_string()},
    };
    auto status = key->admin().status();
    // Turns an empty optional into null. Otherwise it widens the value to unsigned, so the JSON
    // holds a plain number whatever the field's stored type.
    auto optional_number = [](const auto& value) -> nlohmann::json {
        if (!value)
            return nullptr;
        return static_cast<unsigned>(*value);
    };
    // init_status and init_error depend on the same optional, so both are null together when the
    // key reports no init status.
    data["init_status"] =
        status.init_status ? nlohmann::json(status.init_status->to_string()) : nullptr;
    data["init_error"] =
        status.init_status ? nlohmann::json(status.init_status->is_error()) : nullptr;
    data["ifs_blocks"] = optional_number(status.ifs_blocks);
    data["efs_blocks"] = optional_number(status.efs_blocks);
    data["variant"] = status.variant ? nlohmann::json(variant_name(*status.variant)) : nullptr;
    // The text rows read back from data rather than from status, so text and JSON cannot disagree.
    // Name, mode and init_error appear only in the JSON.
    std::vector<std::vector<std::string>> rows = {
        {"Path:", data["path"]},
        {"Model:", data["model"]},
        {"UUID:", text_or_dash(data["uuid"])},
        {"Firmware:", text_or_dash(data["version"])},
        {"Init status:", text_or_dash(data["init_status"])},
        {"Variant:", text_or_dash(data["variant"])},
        {"Internal FS blocks:", data["ifs_blocks"].is_null() ? "-" : data["ifs_blocks"].dump()},
        {"External FS blocks:", data["efs_blocks"].is_null() ? "-" : data["efs_blocks"].dump()},
    };
    context.emit(data, table(rows));
}

// The flag is read before args.finish(), so --bootloader counts as a known argument.
void reboot_key(Context& context, Args& args) {
    bool bootloader = args.flag("bootloader");
    args.finish();
    auto key = select_firmware_key(context);
    // Only the bootloader reboot shows a touch prompt. The TouchWait lives just for the block
    // around that reboot call, and a normal firmware reboot waits for nothing.
    if (bootloader) {
        TouchWait wait(context, "Touch the key to confirm the reboot into its bootloader");
        key->admin().reboot(cantrel::BootMode::BOOTROM);
    } else {
        key->admin().reboot(cantrel::BootMode::FIRMWARE);
    }
    // The path is read from the key object after the reboot, for both the JSON and the sentence.
    context.emit({{"path", key->path()}, {"rebooted", true}, {"bootloader", bootloader}},
                 fmt::format("Rebooted the key at {}{}", key->path(),
                             bootloader ? " into its bootloader" : ""));
}

void wink_key(Context& context, Args& args) {
    args.finish();
    auto key = select_firmware_key(context);
    key->wink();
    context.emit({{"path", key->path()}, {"winked", true}},
                 fmt::format("The key at {} is winking", key->path()));
}

void random_bytes(Context& context, Args& args) {
    args.finish();
    auto key = select_firmware_key(context);
    // The same hex string is the JSON value and the whole text output, two hex digits per byte (57
    // bytes give 114 digits).
    std::string random = to_hex(key->admin().rng());
    context.emit({{"path", key->path()}, {"random", random}}, random);
}

// The applications a key resets on their own, by the name the admin app knows them by, and the
// models that have them.
struct ResettableApp {
    std::string_view name;
    std::string_view description;
    bool qb3_only;
};
// The array order is also the order of the names handed to closest_match for a suggestion.
constexpr ResettableApp RESETTABLE_APPS[] = {
    {"fido", "the FIDO2 app: its passkeys and its PIN", false},
    {"secrets", "the secrets app: its credentials and the Passwords PIN", true},
};

// Returns a reference into the constexpr array, so the pointer factory_reset keeps is valid for
// the whole run. Matching is exact and case-sensitive.
const ResettableApp& resettable_app(const std::string& name) {
    for (const auto& app : RESETTABLE_APPS) {
        if (app.name == name)
            return app;
    }
    std::vector<std::string> names;
    for (const auto& app : RESETTABLE_APPS)
        names.emplace_back(app.name);
    // The user's text goes through escape_controls before it enters the message. The message names
    // fido and secrets literally, so a new table entry means editing this text as well.
    const auto suggestion = closest_match(name, names);
    throw UsageError(fmt::format("Unknown application {}{}; --app takes fido or secrets",
                                 escape_controls(name),
                                 suggestion ? " (did you mean " + *suggestion + "?)" : ""));
}

// Argument order matters: --app and --yes are taken before args.finish(). Then the app name is
// checked, then the key is chosen, then the model is checked, then the user is asked, and only
// then is the key touched.
void factory_reset(Context& context, Args& args) {
    auto application = args.option("app");
    const bool yes = yes_flag(args);
    args.finish();
    // Checked before the key is asked for anything: a mistake never costs a touch.
    const ResettableApp* app = application ? &resettable_app(*application) : nullptr;
    auto key = select_firmware_key(context);
    // The model check happens before the confirmation, so a secrets reset on a key that is not a
    // QB3 fails without a question or a touch.
    if (app != nullptr && app->qb3_only && key->model() != Model::QB3)
        throw Error(fmt::format("The key at {} is a {}, which has no {} app", key->path(),
                                key->name(), app->name));
    // confirm_destructive gets the yes flag, so --yes skips the question. The wording differs
    // between one app's reset and the whole key's.
    confirm_destructive(
        context, yes,
        app != nullptr
            ? fmt::format("Reset {} of the key at {}?", app->description, key->path())
            : fmt::format("Reset the key at {} to its factory state? Every credential, passkey "
                          "and PIN on it will be gone",
                          key->path()));
    // The inner block ends the TouchWait as soon as the reset call returns, before the result is
    // checked or anything is printed.
    bool done = false;
    {
        TouchWait wait(context, "Touch the key to confirm the reset");
        done = app != nullptr ? key->admin().factory_reset_app(std::string(app->name))
                              : key->admin().factory_reset();
    }
    // A false result from either reset call means the firmware lacks the request. That becomes an
    // error, not a success message.
    if (!done)
        throw Error("The firmware of this key does not support factory resets");
    nlohmann::json data = {{"path", key->path()}, {"reset", true}};
    // The JSON app member is null for a whole-key reset, so scripts can tell the two cases apart
    // by that member alone.
    data["app"] = app != nullptr ? nlohmann::json(std::string(app->name)) : nullptr;
    context.emit(
        data, app != nullptr
                  ? fmt::format("Reset the application {} of the key at {}", app->name, key->path())
                  : fmt::format("Reset the key at {} to its factory state", key->path()));
}

// The usage strings match what each handler reads: reboot reads the bootloader flag, and
// factory-reset reads the app option and the yes flag.
void register_device_commands(Registry& registry) {
    registry.add({"list",
                  "",
                  "List the connected keys: path, model, mode, UUID, firmware version and state "
                  "(a key busy with another program is listed as busy)",
                  list_keys,
                  {},
                  {{"quillbox list", "every connected key, one per line"},
                   {"quillbox --json list",
                    "the same as JSON: {\"keys\": [...]}, each key with its \"state\""}}});
    registry.add({"status",
                  "",
                  "Show a key's identity, firmware version and initialisation status",
                  show_status,
                  {},
                  {{"quillbox --device 5142 status",
                    "the status of the key whose UUID begins "
                    "with 5142"}}});
    registry.add({"reboot",
                  "[--bootloader]",
                  "Restart a key (into its bootloader after a touch)",
                  reboot_key,
                  {},
                  {{"quillbox reboot --bootloader",
                    "restart the only key into its bootloader once it is touched"}}});
    registry.add({"wink",
                  "",
                  "Make a key show itself",
                  wink_key,
                  {},
                  {{"quillbox --path sim:qb3:1 wink", "make the key at that path blink"}}});
    registry.add({"rng",
                  "",
                  "Print random bytes from a key's generator, in hexadecimal",
                  random_bytes,
                  {},
                  {{"quillbox rng", "57 random bytes as 114 hexadecimal digits"}}});
    registry.add({"factory-reset",
                  "[--app fido|secrets] [--yes]",
                  "Reset a key, or one of its applications, after a confirmation and a touch",
                  factory_reset,
                  {},
                  {{"quillbox factory-reset --app secrets",
                    "remove every credential of the secrets app, after y and a touch"},
                   {"quillbox --device 5142 factory-reset --yes",
                    "reset the whole key without a question (for scripts)"}}});
}

// This namespace-scope object is constructed during static initialisation, handing
// register_device_commands to GroupRegistration.
const GroupRegistration registration(register_device_commands);

}  // namespace

}  // namespace quillbox::cli
