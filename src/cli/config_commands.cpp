// Commands about a key's configuration fields.
#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/failure_text.hpp"
#include "cli/keys.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

using cantrel::ConfigField;
using cantrel::ConfigFieldType;

nlohmann::json describe_field(const ConfigField& field) {
    return {{"name", field.name},
            {"type", std::string(to_string(field.ty))},
            {"requires_touch_confirmation", field.requires_touch_confirmation},
            {"requires_reboot", field.requires_reboot},
            {"destructive", field.destructive}};
}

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
    args.finish();
    auto key = select_firmware_key(context);
    auto& admin = key->admin();
    nlohmann::json fields = nlohmann::json::array();
    std::string text;
    for (const auto& field : admin.list_available_fields()) {
        nlohmann::json entry = describe_field(field);
        std::string shown;
        try {
            entry["value"] = admin.get_config(field.name);
            shown = entry["value"];
        } catch (const Error& e) {
            // One unreadable field does not hide the others; its failure is shown in its place.
            entry["value"] = nullptr;
            entry["error"] = failure_text(e);
            shown = fmt::format("(unreadable: {})", failure_text(e));
        }
        text += fmt::format("{} = {}  [{}; {}]\n", field.name, shown, to_string(field.ty),
                            flags_of(field));
        fields.push_back(std::move(entry));
    }
    context.emit(fields, text.empty() ? "This key has no configuration fields" : text);
}

void get_config(Context& context, Args& args) {
    std::string name = args.positional("KEY");
    args.finish();
    auto key = select_firmware_key(context);
    std::string value = key->admin().get_config(name);
    context.emit({{"name", name}, {"value", value}}, value);
}

std::string expected_values(ConfigFieldType type) {
    return type == ConfigFieldType::BOOL ? "true or false" : "a whole number from 0 to 255";
}

void set_config(Context& context, Args& args) {
    bool force = args.flag("force");
    std::string name = args.positional("KEY");
    std::string value = args.positional("VALUE");
    args.finish();
    auto key = select_firmware_key(context);
    auto& admin = key->admin();
    std::optional<ConfigField> known;
    for (auto& field : admin.list_available_fields()) {
        if (field.name == name)
            known = std::move(field);
    }
    if (known) {
        if (!is_valid_value(known->ty, value))
            throw UsageError(fmt::format("Invalid value {} for {}: expected {}", value, name,
                                         expected_values(known->ty)));
        if (known->destructive && !force)
            throw UsageError(fmt::format(
                "Changing {} destroys data on the key; repeat with --force to go ahead", name));
        if (known->requires_touch_confirmation)
            context.note("Touch the key to confirm the change");
    }
    admin.set_config(name, value);
    bool reboot = known && known->requires_reboot;
    context.emit(
        {{"name", name}, {"value", value}, {"requires_reboot", reboot}},
        fmt::format("Set {} to {}{}", name, value, reboot ? " (takes effect after a reboot)" : ""));
}

void register_config_commands(Registry& registry) {
    registry.add(
        {"config list", "", "List a key's configuration fields with their values", list_config});
    registry.add({"config get", "KEY", "Print the value of a configuration field", get_config});
    registry.add({"config set", "[--force] KEY VALUE",
                  "Change a configuration field (--force for fields whose change destroys data)",
                  set_config});
}

const GroupRegistration registration(register_config_commands);

}  // namespace

}  // namespace quillbox::cli
