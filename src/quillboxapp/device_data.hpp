#pragma once
// One record per key the window knows. It wraps the key's device object and caches what the key
// told about itself (UUID, version, status); jobs open their own connection with open().
//
// Two kinds of member functions, so that the window's thread never waits on a key:
// - read_uuid() and read_identity() talk to the key. The scanner, the hot-plug thread and the
//   workers call them; the window's thread never does.
// - everything else only reads cached values and is safe on any thread, the window's included.
// A record is shared by those threads; every member function may be called from any of them.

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

// What the window knows of a firmware-mode key's identity (its version and status).
enum class Identity {
    Unread,      // not read yet, or being read: the window shows placeholders
    Read,        // version and status known (always so for a key in its bootloader)
    TooOld,      // the key answered, but its firmware cannot tell its variant
    Unreadable,  // the key could not be reached while it was read; read again when asked
};

class DeviceData {
  public:
    explicit DeviceData(std::unique_ptr<KeyDevice> device);
    ~DeviceData();
    DeviceData(const DeviceData&) = delete;
    DeviceData& operator=(const DeviceData&) = delete;

    // Records for every key now connected: Quillbox 3 keys first, then Quillbox Passkey keys, each
    // model's bootloader-mode keys before its firmware-mode keys. Nothing is read from the keys.
    static std::vector<DeviceDataPtr> list();

    std::string path() const;
    quillbox::Model model() const noexcept { return model_; }
    bool is_bootloader() const;

    // --- Talk to the key: never on the window's thread. ---

    // The UUID, asked of the key unless known (a UUID the key reports as absent is asked again).
    // Firmware mode only. A record in bootloader mode knows the UUID its listing told (nRF52).
    std::optional<quillbox::Uuid> read_uuid();
    // Reads what is not known yet of the UUID, version and status and classifies the key. A key
    // that cannot be reached (input/output failure, no answer, a refusal of the transport) is
    // Unreadable, never TooOld.
    Identity read_identity();
    // Claims the next identity read: true when the identity is Unread and nobody reads it now.
    bool begin_identity_read();

    // --- Cached values only: safe on every thread. ---

    Identity identity() const;
    // Why the key could not be read (Unreadable only).
    std::string unreadable_reason() const;
    // Lets the next identity read try again (after Unreadable, on the user's request).
    void forget_unreadable();

    std::optional<quillbox::Uuid> uuid() const;
    std::optional<quillbox::cantrel::Status> status() const;
    std::optional<quillbox::Version> version() const;
    // The UUID's text, or "n/a" when the key reports none.
    QString uuid_text() const;
    // The first 5 characters of the UUID's text; the same for stable and test firmware.
    QString uuid_prefix() const;
    // "Quillbox 3 (BL)" in bootloader mode, "Quillbox 3: 1A2B3" in firmware mode.
    QString name() const;
    // Whether an update can follow the key by its identity through its restarts, so that it may
    // run while other keys are connected: a key in its bootloader (both kinds tell their
    // identity), or one whose firmware told its UUID.
    bool can_be_followed() const;
    // A firmware-mode key whose firmware cannot tell its variant. Never true in bootloader mode.
    bool is_too_old() const { return identity() == Identity::TooOld; }

    bool updating() const noexcept { return updating_.load(); }
    void set_updating(bool updating) noexcept { updating_.store(updating); }

    // Takes over the path and the device object of a newer listing of the same key. A key that
    // could not be read is read again through its new device object.
    void take_over(DeviceData& candidate);

    // A new firmware-mode connection to the key, for the caller to close (it closes when
    // destroyed). Throws "Failed to open {model} device {uuid} at {path}" (an input/output
    // failure) when none is found.
    std::unique_ptr<quillbox::cantrel::CantrelDevice> open() const;

    // Runs a firmware update of the key; `image` is a firmware container chosen by the user.
    UpdateResult update(UpdateGUI& ui, const std::optional<QString>& image);

    // "DeviceData(path=..., is_bootloader=..., uuid=..., status=..., version=..., updating=...)"
    // with the cached values as they stand.
    std::string to_string() const;

  private:
    // The device object to talk to, outside the cache's lock.
    std::shared_ptr<KeyDevice> firmware_device() const;

    const quillbox::Model model_;
    std::atomic<bool> updating_{false};
    // Serialises the conversations with the key: one device object serves one request at a time.
    std::mutex io_mutex_;
    mutable std::mutex mutex_;  // guards everything below; never held while talking to the key
    std::string path_;
    std::shared_ptr<KeyDevice> device_;
    std::optional<quillbox::Uuid> uuid_;
    std::optional<quillbox::cantrel::Status> status_;
    std::optional<quillbox::Version> version_;
    Identity identity_ = Identity::Unread;
    bool identity_reading_ = false;
    std::string unreadable_reason_;
};

}  // namespace quillboxapp
