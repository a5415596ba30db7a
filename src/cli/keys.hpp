#pragma once
// Finding the key a command works on, and describing keys for output.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/cantrel/device.hpp"

namespace quillbox::cli {

// The key named by --path, or the only key connected. Fails when there is none, or several and
// no --path.
std::unique_ptr<cantrel::CantrelBase> select_key(const Context& context);

// The same for commands that need the firmware running: a key in bootloader mode is refused.
std::unique_ptr<cantrel::CantrelDevice> select_firmware_key(const Context& context);

// "firmware" or "bootloader".
std::string mode_of(const cantrel::CantrelBase& key);

// Path, model, mode, UUID and firmware version of a key, as JSON (absent values are null).
nlohmann::json describe_key(cantrel::CantrelBase& key);

}  // namespace quillbox::cli
