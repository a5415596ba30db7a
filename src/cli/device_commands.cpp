// Commands about the keys themselves: listing, status, reboot, wink, random bytes, resets.
#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "cli/keys.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

std::string text_or_dash(const nlohmann::json& value) {
    return value.is_null() ? "-" : value.get<std::string>();
}

// Columns padded to their widest cell, two blanks apart.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

void list_keys(Context& context, Args& args) {
    args.finish();
    nlohmann::json keys = nlohmann::json::array();
    for (auto& key : cantrel::list())
        keys.push_back(describe_key(*key));
    if (keys.empty()) {
        context.emit(keys, "No Quillbox key found");
        return;
    }
    std::vector<std::vector<std::string>> rows = {{"PATH", "MODEL", "MODE", "UUID", "VERSION"}};
    for (const auto& key : keys)
        rows.push_back({key["path"], key["model"], key["mode"], text_or_dash(key["uuid"]),
                        text_or_dash(key["version"])});
    context.emit(keys, table(rows));
}

void show_status(Context& context, Args& args) {
    args.finish();
    auto key = select_firmware_key(context);
    nlohmann::json data = describe_key(*key);
    auto status = key->admin().status();
    auto optional_number = [](const auto& value) -> nlohmann::json {
        if (!value)
            return nullptr;
        return static_cast<unsigned>(*value);
    };
    data["init_status"] =
        status.init_status ? nlohmann::json(status.init_status->to_string()) : nullptr;
    data["ifs_blocks"] = optional_number(status.ifs_blocks);
    data["efs_blocks"] = optional_number(status.efs_blocks);
    data["variant"] =
        status.variant ? nlohmann::json(std::string(cantrel::name(*status.variant))) : nullptr;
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

void reboot_key(Context& context, Args& args) {
    bool bootloader = args.flag("bootloader");
    args.finish();
    auto key = select_firmware_key(context);
    if (bootloader)
        context.note("Touch the key to confirm the reboot into its bootloader");
    key->admin().reboot(bootloader ? cantrel::BootMode::BOOTROM : cantrel::BootMode::FIRMWARE);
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
    std::string random = to_hex(key->admin().rng());
    context.emit({{"path", key->path()}, {"random", random}}, random);
}

void factory_reset(Context& context, Args& args) {
    auto application = args.option("app");
    args.finish();
    auto key = select_firmware_key(context);
    context.note("Touch the key to confirm the reset");
    bool done =
        application ? key->admin().factory_reset_app(*application) : key->admin().factory_reset();
    if (!done)
        throw Error("The firmware of this key does not support factory resets");
    nlohmann::json data = {{"path", key->path()}, {"reset", true}};
    if (application)
        data["app"] = *application;
    context.emit(data, application
                           ? fmt::format("Reset the application {} of the key at {}", *application,
                                         key->path())
                           : fmt::format("Reset the key at {} to its factory state", key->path()));
}

void register_device_commands(Registry& registry) {
    registry.add({"list", "",
                  "List the connected keys: path, model, mode, UUID and firmware version",
                  list_keys});
    registry.add({"status", "", "Show a key's identity, firmware version and initialisation status",
                  show_status});
    registry.add({"reboot", "[--bootloader]", "Restart a key (into its bootloader after a touch)",
                  reboot_key});
    registry.add({"wink", "", "Make a key show itself", wink_key});
    registry.add(
        {"rng", "", "Print random bytes from a key's generator, in hexadecimal", random_bytes});
    registry.add({"factory-reset", "[--app NAME]",
                  "Reset a key, or one of its applications, after a touch", factory_reset});
}

const GroupRegistration registration(register_device_commands);

}  // namespace

}  // namespace quillbox::cli
