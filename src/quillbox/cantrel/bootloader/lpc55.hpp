#pragma once
// A key whose LPC55 chip runs its ROM bootloader: a USB HID device (not CTAPHID) of the maker's
// vendor id, spoken to in the MCU boot protocol (unique id, image transfer, reset). The image
// check of LPC55 firmware (SB2.1) lives beside it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/mcuboot.hpp"
#include "quillbox/platform/hid.hpp"

namespace quillbox::cantrel {

// The number of 32-bit words of the unique-device-id property.
inline constexpr std::size_t UUID_LEN = 4;

class CantrelBootloaderLpc55 : public virtual CantrelBootloader {
  public:
    ~CantrelBootloaderLpc55() override;

    Variant variant() const override { return Variant::LPC55; }
    std::string path() const override { return descriptor_.path; }
    // Opens the HID device (the entry of a scope); McuBootConnectionError when it cannot be
    // opened yet. Connecting twice does nothing.
    void connect() override;
    // Closes the HID device; closing twice does nothing.
    void close() override;
    bool is_connected() const noexcept { return client_.is_opened(); }
    const platform::HidDeviceInfo& descriptor() const noexcept { return descriptor_; }
    // The last status of the MCU boot client, such as "0 (0x0) Success.".
    std::string status() const { return client_.status_string(); }

    // The operations below need the device open.
    // Resets the chip; true unless it fails. A device that refuses the reset fails with
    // CantrelException "Failed to reboot Quillbox 3 bootloader" (on Windows only a warning).
    bool reboot() override;
    // ValueError "Missing response for UUID property query" or "UUID response has invalid
    // length {n}".
    std::optional<Uuid> uuid() override;
    // Sends the whole image and reboots; an image the device refuses fails with CantrelException
    // "Firmware update failed with status {status}" and no reset is sent.
    void update(ByteView image, const ProgressCallback& callback = {}) override {
        update(image, callback, false);
    }
    void update(ByteView image, const ProgressCallback& callback, bool check_errors);

    // "{product} (0x{vid:04X}, 0x{pid:04X})path={path}", for log lines and messages.
    static std::string describe(const platform::HidDeviceInfo& device);

  protected:
    explicit CantrelBootloaderLpc55(platform::HidDeviceInfo descriptor);

    // Every HID device with these ids, as unopened objects of class `Bootloader`; an entry of
    // other ids is skipped with the WARNING "Invalid Quillbox 3 LPC55 bootloader returned by
    // enumeration: {device}".
    template <class Bootloader>
    static std::vector<std::unique_ptr<Bootloader>> list_vid_pid(std::uint16_t vid,
                                                                 std::uint16_t pid) {
        std::vector<std::unique_ptr<Bootloader>> found;
        for (auto& info : enumerate(vid, pid)) {
            auto bootloader = std::unique_ptr<Bootloader>(new Bootloader(info));
            if (accept_listed(*bootloader, info))
                found.push_back(std::move(bootloader));
        }
        return found;
    }

    // The unopened bootloader of class `Bootloader` at this HID path, or null (with a WARNING).
    template <class Bootloader>
    static std::unique_ptr<Bootloader> open_path(const std::string& path) {
        auto info = single_device_at(path);
        if (!info)
            return nullptr;
        auto bootloader = std::unique_ptr<Bootloader>(new Bootloader(*info));
        if (!accept_opened(*bootloader, path))
            return nullptr;
        return bootloader;
    }

  private:
    static std::vector<platform::HidDeviceInfo> enumerate(std::uint16_t vid, std::uint16_t pid);
    static std::optional<platform::HidDeviceInfo> single_device_at(const std::string& path);
    static bool accept_listed(const CantrelBootloaderLpc55& bootloader,
                              const platform::HidDeviceInfo& info);
    static bool accept_opened(const CantrelBootloaderLpc55& bootloader, const std::string& path);

    platform::HidDeviceInfo descriptor_;
    lpc55::McuBoot client_;
};

}  // namespace quillbox::cantrel
