#pragma once
// One record per key the window knows. It wraps the key's device object, which the window only
// reads for cached values; jobs open their own connection with open().
//
// A record is shared by the window's thread, the hot-plug thread and the overview worker; every
// member function is safe to call from any of them.

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/model.hpp"
#include "quillbox/uuid.hpp"
#include "quillbox/version.hpp"
#include "quillboxapp/device_view.hpp"

#include "quillboxapp/key_device.hpp"

namespace quillboxapp {

class UpdateGUI;
struct UpdateResult;

class DeviceData {
  public:
    explicit DeviceData(std::unique_ptr<KeyDevice> device);
    ~DeviceData();
    DeviceData(const DeviceData&) = delete;
    DeviceData& operator=(const DeviceData&) = delete;

    // Records for every key now connected: Quillbox 3 keys first, then Quillbox Passkey keys, each
    // model's bootloader-mode keys before its firmware-mode keys.
    static std::vector<DeviceDataPtr> list();

    std::string path() const;
    quillbox::Model model() const noexcept { return model_; }
    bool is_bootloader() const;

    // Firmware mode only. The first read asks the key and keeps the answer; an absent UUID is
    // asked again at the next read.
    quillbox::cantrel::Status status();
    quillbox::Version version();
    std::optional<quillbox::Uuid> uuid();

    // The UUID's text, or "n/a" when the key reports none.
    QString uuid_text();
    // The first 5 characters of the UUID's text; the same for stable and test firmware.
    QString uuid_prefix();
    // "Quillbox 3 (BL)" in bootloader mode, "Quillbox 3: 1A2B3" in firmware mode.
    QString name();
    // True when a firmware-mode key cannot tell its UUID, version or status, or its status has no
    // hardware variant (firmware older than the status command). Never true in bootloader mode.
    bool is_too_old();

    bool updating() const noexcept { return updating_.load(); }
    void set_updating(bool updating) noexcept { updating_.store(updating); }

    // Takes over the path and the device object of a newer listing of the same key.
    void take_over(DeviceData& candidate);

    // A new firmware-mode connection to the key, for the caller to close (it closes when
    // destroyed). Throws "Failed to open {model} device {uuid} at {path}" when none is found.
    std::unique_ptr<quillbox::cantrel::CantrelDevice> open() const;

    // Runs a firmware update of the key; `image` is a firmware container chosen by the user.
    UpdateResult update(UpdateGUI& ui, const std::optional<QString>& image);

    // "DeviceData(path=..., is_bootloader=..., uuid=..., status=..., version=..., updating=...)"
    // with the cached values as they stand.
    std::string to_string() const;

  private:
    KeyDevice& firmware_device();

    const quillbox::Model model_;
    std::atomic<bool> updating_{false};
    mutable std::recursive_mutex mutex_;  // guards everything below
    std::string path_;
    std::unique_ptr<KeyDevice> device_;
    std::optional<quillbox::cantrel::Status> status_;
    std::optional<quillbox::Uuid> uuid_;
    std::optional<quillbox::Version> version_;
};

}  // namespace quillboxapp
