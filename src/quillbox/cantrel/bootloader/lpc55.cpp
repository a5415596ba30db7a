/*
 * Drives an LPC55 chip in its ROM bootloader through an MCU boot client that talks over a USB HID
 * device built from the stored descriptor. Construction only wraps the descriptor; connect and
 * close open and close the device, and reboot, uuid and update send commands over it, so they need
 * connect first. The static helpers enumerate and single_device_at find HID entries, and the
 * header's list_vid_pid and open_path build bootloader objects from them, keeping only those that
 * accept_listed or accept_opened let through.
 */
#include "quillbox/cantrel/bootloader/lpc55.hpp"

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/commands.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/usb_device.hpp"
#include "quillbox/platform/platform.hpp"

namespace quillbox::cantrel {

namespace {

// Read by reboot alone: on Windows a refused reset is only logged.
constexpr bool ON_WINDOWS =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace

// client_ is declared after descriptor_, so descriptor_ already holds the moved descriptor when
// the UsbDevice is built from it; using the parameter here would read a moved-from value.
CantrelBootloaderLpc55::CantrelBootloaderLpc55(platform::HidDeviceInfo descriptor)
    : descriptor_(std::move(descriptor)),
      client_(std::make_unique<lpc55::MbootUSBInterface>(
                  std::make_unique<lpc55::UsbDevice>(descriptor_)),
              false) {}

CantrelBootloaderLpc55::~CantrelBootloaderLpc55() = default;

void CantrelBootloaderLpc55::connect() {
    if (!client_.is_opened())
        client_.open();
}

void CantrelBootloaderLpc55::close() {
    if (client_.is_opened())
        client_.close();
}

bool CantrelBootloaderLpc55::reboot() {
    // Whenever no exception escapes the result is true, including a logged failure on Windows.
    if (!client_.reset(std::chrono::milliseconds(2000), false)) {
        if (!ON_WINDOWS)
            throw CantrelException("Failed to reboot Quillbox 3 bootloader");
        logger().warning("Failed to reboot Quillbox 3 bootloader");
    }
    return true;
}

std::optional<Uuid> CantrelBootloaderLpc55::uuid() {
    auto values = client_.get_property(lpc55::property_tag::UNIQUE_DEVICE_IDENT);
    // An absent answer and an empty word list are both treated as no answer.
    if (!values || values->empty())
        throw ValueError("Missing response for UUID property query");
    if (values->size() != UUID_LEN)
        throw ValueError(fmt::format("UUID response has invalid length {}", values->size()));
    // The words as they came on the wire (little-endian) make the UUID's big-endian bytes.
    std::array<std::uint8_t, 16> bytes{};
    // Word i fills bytes 4i to 4i+3, lowest byte first: a first word 0x44332211 gives bytes 11 22
    // 33 44.
    for (std::size_t i = 0; i < UUID_LEN; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i * 4 + j] = static_cast<std::uint8_t>((*values)[i] >> (8 * j));
    return Uuid(bytes);
}

void CantrelBootloaderLpc55::update(ByteView image, const ProgressCallback& callback,
                                    bool check_errors) {
    bool accepted = client_.receive_sb_file(image, callback, check_errors);
    // The status is logged before the outcome is judged, so it reaches the debug log on success
    // and failure alike.
    logger().debug("Firmware update finished with status {}", client_.status_string());
    if (!accepted)
        throw CantrelException(
            fmt::format("Firmware update failed with status {}", client_.status_string()));
    reboot();
}

std::string CantrelBootloaderLpc55::describe(const platform::HidDeviceInfo& device) {
    return fmt::format("{} (0x{:04X}, 0x{:04X})path={}", device.product_string, device.vendor_id,
                       device.product_id, device.path);
}

std::vector<platform::HidDeviceInfo> CantrelBootloaderLpc55::enumerate(std::uint16_t vid,
                                                                       std::uint16_t pid) {
    std::vector<platform::HidDeviceInfo> found;
    // Keeps the order of the USB enumeration.
    for (const auto& device : lpc55::UsbDevice::enumerate(vid, pid))
        found.push_back(device.info());
    return found;
}

std::optional<platform::HidDeviceInfo> CantrelBootloaderLpc55::single_device_at(
    const std::string& path) {
    // Only the path filters here; vendor and product ids are checked afterwards by accept_opened,
    // and only exactly one match yields a descriptor.
    auto at_path = lpc55::UsbDevice::enumerate(std::nullopt, std::nullopt, path);
    if (at_path.empty()) {
        logger().warning("No HID device at {}", path);
        return std::nullopt;
    }
    if (at_path.size() > 1) {
        std::string devices;
        for (const auto& device : at_path)
            devices += (devices.empty() ? "" : ", ") + device.to_string();
        logger().warning("Multiple HID devices at {}: {}", path, devices);
        return std::nullopt;
    }
    return at_path.front().info();
}

bool CantrelBootloaderLpc55::accept_listed(const CantrelBootloaderLpc55& bootloader,
                                           const platform::HidDeviceInfo& info) {
    try {
        // validate_vid_pid signals a mismatch with ValueError; other exception types pass through
        // to the caller.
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
        // Checks the ids the bootloader was built from, and hands the current exception to the
        // logger so the ValueError's text accompanies the warning.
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
