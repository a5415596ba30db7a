#pragma once
// A key whose nRF52 chip runs its bootloader: a USB serial port, described by its port name and
// the UUID that its USB serial number carries. It holds no standing connection; the port is open
// only while an update runs.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/lister/enumerated_device.hpp"
#include "quillbox/model.hpp"

namespace quillbox::cantrel {

// A serial port of a USB device, as the port lister reports it.
struct SerialPortEntry {
    std::string port;
    // Absent when the port has no USB serial number.
    std::optional<Uuid> uuid;
};

class CantrelBootloaderNrf52 : public virtual CantrelBootloader {
  public:
    Variant variant() const override { return Variant::NRF52; }
    std::string path() const override { return path_; }
    // The number written in the port's USB serial number (absent without one); never touches
    // the key.
    std::optional<Uuid> uuid() override { return uuid_; }
    // Nothing to send: the bootloader restarts by itself after an update. Returns false.
    bool reboot() override { return false; }
    void close() override {}
    // Reads the DFU package with the model's keys (size and hash checked; the signature is the
    // firmware check's business), lets the bootloader settle, and sends the init packet and the
    // firmware over the serial port. `callback` sees (0, total), then the running count of
    // firmware bytes the bootloader has confirmed. The port is open only during the transfer.
    // Before the port is opened and right after, its USB vendor id, product id and serial number
    // must still be this bootloader's: otherwise nothing is written to it (NordicSemiException).
    void update(ByteView image, const ProgressCallback& callback = {}) override;

    // The signing keys of the class's model.
    virtual std::vector<SignatureKey> signature_keys() const = 0;

    // How long update() waits before it opens the port (3 s); tests shorten it.
    void set_settle_delay(std::chrono::milliseconds delay) { settle_delay_ = delay; }

  protected:
    CantrelBootloaderNrf52(std::string path, std::optional<Uuid> uuid)
        : path_(std::move(path)), uuid_(uuid) {}

    // The bootloaders with these USB ids among the serial ports, in listing order.
    template <class Bootloader>
    static std::vector<std::unique_ptr<Bootloader>> list_vid_pid(std::uint16_t vid,
                                                                 std::uint16_t pid) {
        std::vector<std::unique_ptr<Bootloader>> found;
        for (auto& entry : list_ports(vid, pid))
            found.push_back(std::unique_ptr<Bootloader>(new Bootloader(entry.port, entry.uuid)));
        return found;
    }

    // The bootloader whose port name is exactly `path`, or null.
    template <class Bootloader>
    static std::unique_ptr<Bootloader> open_vid_pid(std::uint16_t vid, std::uint16_t pid,
                                                    const std::string& path) {
        for (auto& entry : list_ports(vid, pid)) {
            if (entry.port == path)
                return std::unique_ptr<Bootloader>(new Bootloader(entry.port, entry.uuid));
        }
        return nullptr;
    }

  private:
    static std::vector<SerialPortEntry> list_ports(std::uint16_t vid, std::uint16_t pid);
    // Throws NordicSemiException unless `listed` is this bootloader's USB device.
    void check_port(const std::optional<nrf52::EnumeratedDevice>& listed) const;

    std::string path_;
    std::optional<Uuid> uuid_;
    std::chrono::milliseconds settle_delay_{3000};
};

// Adds up the bootloader's progress events and reports the running count with the total.
struct CallbackWrapper {
    ProgressCallback callback;
    std::uint64_t total = 0;
    std::uint64_t n = 0;

    void operator()(std::uint64_t progress) {
        n += progress;
        callback(n, total);
    }
};

}  // namespace quillbox::cantrel
