#include "cli/keys.hpp"

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

std::string joined_paths(const std::vector<std::unique_ptr<cantrel::CantrelBase>>& keys) {
    std::string paths;
    for (const auto& key : keys)
        paths += (paths.empty() ? "" : ", ") + key->path();
    return paths;
}

std::unique_ptr<cantrel::CantrelBase> select(const Context& context, bool firmware_only) {
    if (context.path) {
        auto key = cantrel::open(*context.path);
        if (!key)
            throw Error(fmt::format("No Quillbox key at {}", *context.path));
        return key;
    }
    auto keys = cantrel::list();
    if (firmware_only) {
        std::erase_if(keys, [](const auto& key) {
            return dynamic_cast<cantrel::CantrelDevice*>(key.get()) == nullptr;
        });
    }
    if (keys.empty())
        throw Error(firmware_only ? "No Quillbox key running its firmware found"
                                  : "No Quillbox key found");
    if (keys.size() > 1)
        throw Error(fmt::format("Several Quillbox keys are connected ({}); choose one with --path",
                                joined_paths(keys)));
    return std::move(keys.front());
}

}  // namespace

std::unique_ptr<cantrel::CantrelBase> select_key(const Context& context) {
    return select(context, false);
}

std::unique_ptr<cantrel::CantrelDevice> select_firmware_key(const Context& context) {
    auto key = select(context, true);
    auto* device = dynamic_cast<cantrel::CantrelDevice*>(key.get());
    if (device == nullptr)
        throw Error(fmt::format(
            "The key at {} is in bootloader mode; this command needs its firmware running",
            key->path()));
    key.release();
    return std::unique_ptr<cantrel::CantrelDevice>(device);
}

std::string mode_of(const cantrel::CantrelBase& key) {
    return dynamic_cast<const cantrel::CantrelDevice*>(&key) != nullptr ? "firmware" : "bootloader";
}

nlohmann::json describe_key(cantrel::CantrelBase& key) {
    nlohmann::json entry = {
        {"path", key.path()},   {"model", std::string(to_string(key.model()))},
        {"mode", mode_of(key)}, {"name", key.name()},
        {"uuid", nullptr},      {"version", nullptr},
    };
    if (auto* device = dynamic_cast<cantrel::CantrelDevice*>(&key)) {
        if (auto uuid = device->uuid())
            entry["uuid"] = uuid->to_string();
        entry["version"] = device->admin().version().to_string();
    } else {
        auto& bootloader = dynamic_cast<cantrel::CantrelBootloader&>(key);
        entry["variant"] = std::string(to_string(bootloader.variant()));
        try {
            cantrel::BootloaderScope scope(bootloader);
            if (auto uuid = key.uuid())
                entry["uuid"] = uuid->to_string();
        } catch (const cantrel::NotAvailableError&) {
            // This kind of bootloader cannot tell its UUID yet; the listing shows it as unknown.
        }
    }
    return entry;
}

}  // namespace quillbox::cli
