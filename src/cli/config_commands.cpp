// Commands about a key's configuration fields.
#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/failure_text.hpp"
#include "cli/keys.hpp"
#include "cli/touch_wait.hpp"
#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/admin_config.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

using cantrel::ConfigField;
using cantrel::ConfigFieldType;

// The part of an entry of "config list" that the field itself gives; the caller adds "value" and,
// on failure, "error".
nlohmann::json describe_field(const ConfigField& field) {
    return {{"name", field.name},
            {"type", std::string(to_string(field.ty))},
            {"requires_touch_confirmation", field.requires_touch_confirmation},
            {"requires_reboot", field.requires_reboot},
            {"destructive", field.destructive}};
}

// A value as the key gives it (text) in its JSON type: true/false for a Bool field, a number for
// a u8 field; text for a field of unknown type or a value that does not fit it.
nlohmann::json typed_value(const std::optional<ConfigFieldType>& type, const std::string& value) {
    // Checking the value first means std::stoi only sees text the field's type accepts; anything
    // else is passed on as text instead of throwing.
    if (!type || !is_valid_value(*type, value))
        return value;
    // A valid Bool value is "true" or otherwise false.
    if (*type == ConfigFieldType::BOOL)
        return value == "true";
    return std::stoi(value);
}

// The key's refusal of a configuration request in words, naming the field.
[[noreturn]] void throw_config_failure(const cantrel::ConfigStatusError& failure,
                                       const std::string& name) {
    using cantrel::ConfigStatus;
    switch (static_cast<ConfigStatus>(failure.status())) {
        case ConfigStatus::INVALID_KEY:
            throw Error(fmt::format(
                "The key has no configuration field {} (quillbox config list shows its fields)",
                escape_controls(name)));
        case ConfigStatus::INVALID_VALUE:
            throw Error(fmt::format("The key refused the value for {}", escape_controls(name)));
        case ConfigStatus::DATA_TOO_LONG:
            throw Error(
                fmt::format("The value for {} is too long for the key", escape_controls(name)));
        case ConfigStatus::WRITE_FAILED:
            throw Error(fmt::format(
                "The key could not store {} (a change that needs a touch was not confirmed?)",
                escape_controls(name)));
        case ConfigStatus::READ_FAILED:
            throw Error(fmt::format("The key could not read {}", escape_controls(name)));
        default:
            // Rethrows the exception being handled, so this must only be called inside a catch
            // block; statuses without words here leave it unchanged.
            throw;
    }
}

// A second request to the key for its field list; absent when the name is not listed, and
// typed_value then keeps the value as text.
std::optional<ConfigFieldType> type_of(cantrel::AdminApp& admin, const std::string& name) {
    for (const auto& field : admin.list_available_fields()) {
        if (field.name == name)
            return field.ty;
    }
    return std::nullopt;
}

// Example: a field needing a touch that is also destructive gives "touch, destructive"; a field
// with no flag gives "-".
std::string flags_of(const ConfigField& field) {
    std::string flags;
    auto add = [&](bool set, const char* name) {
        if (set)
            flags += (flags.empty() ? "" : ", ") + std::string(name);
    };
    add(field.requires_touch_confirmation, "touch");
    add(field.requires_reboot, "reboot");
    add(field.destructive, "destructive");
    return flags.empty() ? "-" : flags;
}

void list_config(Context& context, Args& args) {
    // The command takes no arguments, so any are rejected before a key is selected.
    args.finish();
    auto key = select_firmware_key(context);
    auto& admin = key->admin();
    nlohmann::json fields = nlohmann::json::array();
    std::string text;
    for (const auto& field : admin.list_available_fields()) {
        nlohmann::json entry = describe_field(field);
        std::string shown;
        try {
            shown = admin.get_config(field.name);
            entry["value"] = typed_value(field.ty, shown);
        } catch (const Error& e) {
            // One unreadable field does not hide the others; its failure is shown in its place.
            entry["value"] = nullptr;
            entry["error"] = failure_text(e);
            shown = fmt::format("(unreadable: {})", failure_text(e));
        }
        // Each line reads "name = value  [type; flags]"; an unreadable field shows its failure as
        // the value.
        text += fmt::format("{} = {}  [{}; {}]\n", field.name, shown, to_string(field.ty),
                            flags_of(field));
        fields.push_back(std::move(entry));
    }
    // A key without fields reports nothing on the error stream, or an empty list with --json.
    if (fields.empty()) {
        context.nothing({{"path", key->path()}, {"fields", fields}},
                        "This key has no configuration fields");
        return;
    }
    context.emit({{"path", key->path()}, {"fields", fields}}, text);
}

void get_config(Context& context, Args& args) {
    // The arguments are checked before a key is selected, so a usage mistake never reaches the
    // key.
    std::string name = args.positional("KEY");
    args.finish();
    auto key = select_firmware_key(context);
    std::string value;
    try {
        value = key->admin().get_config(name);
    } catch (const cantrel::ConfigStatusError& failure) {
        throw_config_failure(failure, name);
    }
    context.emit({{"path", key->path()},
                  {"name", name},
                  {"value", typed_value(type_of(key->admin(), name), value)}},
                 value);
}

std::string expected_values(ConfigFieldType type) {
    return type == ConfigFieldType::BOOL ? "true or false" : "a whole number from 0 to 255";
}

void set_config(Context& context, Args& args) {
    // Every option must be taken before finish(), which rejects whatever is left.
    bool force = args.flag("force");
    std::string name = args.positional("KEY");
    std::string value = args.positional("VALUE");
    args.finish();
    auto key = select_firmware_key(context);
    auto& admin = key->admin();
    std::optional<ConfigField> known;
    // The fields are searched by name; a match is moved out of the temporary list, and a later
    // match replaces an earlier one.
    for (auto& field : admin.list_available_fields()) {
        if (field.name == name)
            known = std::move(field);
    }
    // A name the key does not list is not checked locally; the key itself judges it and may answer
    // INVALID_KEY.
    if (known) {
        if (!is_valid_value(known->ty, value))
            throw UsageError(fmt::format("Invalid value {} for {}: expected {}", value, name,
                                         expected_values(known->ty)));
        // A destructive change without --force is a usage mistake (status 2), refused before
        // anything is sent.
        if (known->destructive && !force)
            throw UsageError(fmt::format(
                "Changing {} destroys data on the key; repeat with --force to go ahead", name));
    }
    try {
        // Inside the try, the wait lasts only as long as the set_config call and ends before a
        // refusal is put into words.
        std::optional<TouchWait> wait;
        if (known && known->requires_touch_confirmation)
            wait.emplace(context, "Touch the key to confirm the change");
        admin.set_config(name, value);
    } catch (const cantrel::ConfigStatusError& failure) {
        throw_config_failure(failure, name);
    }
    // A reboot is reported only for a field the key listed with that flag.
    bool reboot = known && known->requires_reboot;
    context.emit(
        {{"path", key->path()},
         {"name", name},
         {"value", typed_value(known ? std::optional(known->ty) : std::nullopt, value)},
         {"requires_reboot", reboot}},
        fmt::format("Set {} to {}{}", name, value, reboot ? " (takes effect after a reboot)" : ""));
}

void register_config_commands(Registry& registry) {
    registry.add({"config list",
                  "",
                  "List a key's configuration fields with their values",
                  list_config,
                  {},
                  {{"quillbox config list", "every field with its value, type and flags"}}});
    registry.add({"config get",
                  "KEY",
                  "Print the value of a configuration field",
                  get_config,
                  {},
                  {{"quillbox config get fido.disable_skip_up_timeout", "prints true or false"}}});
    registry.add({"config set",
                  "[--force] KEY VALUE",
                  "Change a configuration field (--force for fields whose change destroys data)",
                  set_config,
                  {},
                  {{"quillbox config set admin.led_brightness 128",
                    "set a u8 field; Bool fields take true or false"}}});
}

// A namespace-scope object whose constructor adds this group's commands to the registry before
// main runs.
const GroupRegistration registration(register_config_commands);

}  // namespace

}  // namespace quillbox::cli
