#include "quillbox/cantrel/bootloader/lpc55.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/platform/platform.hpp"

namespace quillbox::cantrel {

CantrelBootloaderLpc55::~CantrelBootloaderLpc55() {
    device_.reset();
}

void CantrelBootloaderLpc55::connect() {
    if (!device_)
        device_ = platform::current().hid->open(descriptor_.path);
}

void CantrelBootloaderLpc55::close() {
    device_.reset();
}

platform::HidDevice& CantrelBootloaderLpc55::hid() {
    if (!device_)
        throw IoError(fmt::format("The bootloader at {} is not open", descriptor_.path), EBADF);
    return *device_;
}

bool CantrelBootloaderLpc55::reboot() {
    throw NotAvailableError("Rebooting an LPC55 bootloader");
}

std::optional<Uuid> CantrelBootloaderLpc55::uuid() {
    throw NotAvailableError("Reading the UUID of an LPC55 bootloader");
}

void CantrelBootloaderLpc55::update(ByteView, const ProgressCallback&) {
    throw NotAvailableError("Updating an LPC55 bootloader");
}

FirmwareMetadata parse_firmware_image_lpc55(ByteView) {
    throw NotAvailableError("Reading LPC55 firmware images");
}

std::string CantrelBootloaderLpc55::describe(const platform::HidDeviceInfo& device) {
    return fmt::format("{} (0x{:04X}, 0x{:04X})path={}", device.product_string, device.vendor_id,
                       device.product_id, device.path);
}

std::vector<platform::HidDeviceInfo> CantrelBootloaderLpc55::enumerate(std::uint16_t vid,
                                                                       std::uint16_t pid) {
    return platform::current().hid->enumerate(vid, pid);
}

std::optional<platform::HidDeviceInfo> CantrelBootloaderLpc55::single_device_at(
    const std::string& path) {
    std::vector<platform::HidDeviceInfo> at_path;
    for (auto& info : platform::current().hid->enumerate(0, 0)) {
        if (info.path == path)
            at_path.push_back(std::move(info));
    }
    if (at_path.empty()) {
        logger().warning("No HID device at {}", path);
        return std::nullopt;
    }
    if (at_path.size() > 1) {
        std::string devices;
        for (const auto& info : at_path)
            devices += (devices.empty() ? "" : ", ") + describe(info);
        logger().warning("Multiple HID devices at {}: {}", path, devices);
        return std::nullopt;
    }
    return at_path.front();
}

bool CantrelBootloaderLpc55::accept_listed(const CantrelBootloaderLpc55& bootloader,
                                           const platform::HidDeviceInfo& info) {
    try {
        bootloader.validate_vid_pid(info.vendor_id, info.product_id);
        return true;
    } catch (const ValueError&) {
        logger().warning("Invalid Quillbox 3 LPC55 bootloader returned by enumeration: {}",
                         describe(info));
        return false;
    }
}

bool CantrelBootloaderLpc55::accept_opened(const CantrelBootloaderLpc55& bootloader,
                                           const std::string& path) {
    try {
        bootloader.validate_vid_pid(bootloader.descriptor_.vendor_id,
                                    bootloader.descriptor_.product_id);
        return true;
    } catch (const ValueError&) {
        logger().log(logging::Level::Warning,
                     fmt::format("No Quillbox 3 bootloader at path {}", path),
                     std::current_exception());
        return false;
    }
}

}  // namespace quillbox::cantrel
