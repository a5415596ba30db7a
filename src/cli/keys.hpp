#pragma once
// Finding the key a command works on, and describing keys for output.
//
// A key is chosen by --path, by --device (its UUID, or a beginning of it that fits one key only),
// or is the only one connected. Keys that cannot be read (busy with another program) do not stop
// the choice of another one by its UUID.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "quillbox/cantrel/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"

namespace quillbox::cli {

// The key named by --path or --device, or the only key connected. Fails (CliFailure) when there
// is none, or several and no choice.
std::unique_ptr<cantrel::CantrelBase> select_key(const Context& context);

// The same for commands that need the firmware running: a key in bootloader mode is refused.
std::unique_ptr<cantrel::CantrelDevice> select_firmware_key(const Context& context);

// "firmware" or "bootloader".
std::string mode_of(const cantrel::CantrelBase& key);

// "lpc55", "nrf52" or "usbip": the one spelling of a hardware variant in output.
std::string variant_name(Variant variant);
std::string variant_name(cantrel::AdminAppVariant variant);

// Path, model, name, mode, state, UUID, firmware version and variant of a key, as JSON (absent
// values are null). `state` is "ok", "busy" (another program uses it) or "unreadable" (with the
// failure under "error"); a key that is not "ok" has null for what could not be read.
nlohmann::json describe_key(cantrel::KeyProbe& probe);

}  // namespace quillbox::cli
