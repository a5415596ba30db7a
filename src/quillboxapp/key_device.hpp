#pragma once
// What the window's records need of a key's device object, and the device layer behind it:
// listing the connected keys and opening a new connection to one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/model.hpp"
#include "quillbox/uuid.hpp"
#include "quillbox/version.hpp"

namespace quillboxapp {

class KeyDevice {
  public:
    virtual ~KeyDevice() = default;

    virtual std::string path() const = 0;
    virtual quillbox::Model model() const = 0;
    virtual bool is_bootloader() const = 0;

    // Firmware mode only; each asks the key.
    virtual std::optional<quillbox::Uuid> uuid() = 0;
    // The UUID that the listing told without asking the key (the USB serial number of an nRF52
    // bootloader), or nothing.
    virtual std::optional<quillbox::Uuid> listed_uuid() const { return std::nullopt; }
    virtual quillbox::cantrel::Status status() = 0;
    virtual quillbox::Version version() = 0;
};

// Every connected key: Quillbox 3 keys first, then Quillbox Passkey keys, each model's
// bootloader-mode keys before its firmware-mode keys. Throws when a key cannot be listed.
std::vector<std::unique_ptr<KeyDevice>> list_key_devices();

// A new firmware-mode connection to the key of `model` at `path`, or none.
std::unique_ptr<quillbox::cantrel::CantrelDevice> open_firmware_device(quillbox::Model model,
                                                                       const std::string& path);

}  // namespace quillboxapp
