#pragma once
// A key whose LPC55 chip runs its ROM bootloader: a USB HID device (not CTAPHID) of the maker's
// vendor id. The MCU boot conversation (unique id, image transfer, reset) sits on top of the HID
// device that connect() opens.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/platform/hid.hpp"

namespace quillbox::cantrel {

class CantrelBootloaderLpc55 : public virtual CantrelBootloader {
  public:
    ~CantrelBootloaderLpc55() override;

    Variant variant() const override { return Variant::LPC55; }
    std::string path() const override { return descriptor_.path; }
    // Opens the HID device (the entry of a scope).
    void connect() override;
    // Closes the HID device; closing twice does nothing.
    void close() override;
    bool is_connected() const noexcept { return device_ != nullptr; }
    const platform::HidDeviceInfo& descriptor() const noexcept { return descriptor_; }

    // Need the MCU boot client; they fail with NotAvailableError until it exists.
    bool reboot() override;
    std::optional<Uuid> uuid() override;
    void update(ByteView image, const ProgressCallback& callback = {}) override;

    // "{product} (0x{vid:04X}, 0x{pid:04X})path={path}", for log lines and messages.
    static std::string describe(const platform::HidDeviceInfo& device);

  protected:
    explicit CantrelBootloaderLpc55(platform::HidDeviceInfo descriptor)
        : descriptor_(std::move(descriptor)) {}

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

    // The open HID device; IoError when not open.
    platform::HidDevice& hid();

  private:
    static std::vector<platform::HidDeviceInfo> enumerate(std::uint16_t vid, std::uint16_t pid);
    static std::optional<platform::HidDeviceInfo> single_device_at(const std::string& path);
    static bool accept_listed(const CantrelBootloaderLpc55& bootloader,
                              const platform::HidDeviceInfo& info);
    static bool accept_opened(const CantrelBootloaderLpc55& bootloader, const std::string& path);

    platform::HidDeviceInfo descriptor_;
    std::unique_ptr<platform::HidDevice> device_;
};

}  // namespace quillbox::cantrel
