/*
 * Finds nRF52 bootloader serial ports by USB vendor and product id and runs a firmware update over
 * one of them. list_ports turns each matching USB device into a port name and, when its serial
 * number is usable, a UUID. update parses the image first. It then waits out the settle delay in
 * cancellable slices and hands the port to a DfuTransportSerial. The transport's port check calls
 * check_port both before and after it opens the port.
 */
#include "quillbox/cantrel/bootloader/nrf52.hpp"

#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quillbox/cancellation.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport_serial.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/lister/device_lister.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::cantrel {

namespace {

const logging::Logger module_log("quillbox.cantrel.bootloader.nrf52");

// Only 1 to 4 hex digits pass, so std::stoul cannot throw and the value fits 16 bits. Empty text
// or a "0x" prefix gives an absent id, which never equals a requested one.
std::optional<std::uint16_t> parse_id(const std::string& hex) {
    if (hex.empty() || hex.size() > 4 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(hex, nullptr, 16));
}

// The UUID a USB serial number of 1 to 32 hexadecimal digits writes; absent for any other text.
std::optional<Uuid> uuid_from_serial(const std::string& serial) {
    if (serial.empty() || serial.size() > 32 ||
        serial.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    // The digits are left-padded to 32, so the serial "1A" becomes 30 zeros followed by "1A", i.e.
    // 16 bytes whose last byte is 0x1A.
    return Uuid::from_bytes(from_hex(std::string(32 - serial.size(), '0') + serial));
}

}  // namespace

std::vector<SerialPortEntry> CantrelBootloaderNrf52::list_ports(std::uint16_t vid,
                                                                std::uint16_t pid) {
    std::vector<SerialPortEntry> found;
    for (const auto& device : nrf52::DeviceLister().enumerate()) {
        auto device_vid = parse_id(device.vendor_id);
        auto device_pid = parse_id(device.product_id);
        // This only warns; the device is still used through its first available port.
        if (device.com_ports.size() > 1)
            module_log.warning("Quillbox 3 NRF52 bootloader has multiple com ports: {}",
                               device.com_ports);
        // An absent (unparseable) id never equals the requested one, so such devices are skipped;
        // the debug line prints 0 for them.
        if (device_vid != vid || device_pid != pid) {
            module_log.debug("Skipping device {:x}:{:x} with ports {}", device_vid.value_or(0),
                             device_pid.value_or(0), device.com_ports);
            continue;
        }
        const auto& port = device.get_first_available_com_port();
        if (device.serial_number.empty()) {
            // A bootloader that does not tell its identity: the update waits decide about it.
            module_log.debug("Found Quillbox 3 NRF52 bootloader without serial number with port {}",
                             port);
            found.push_back({port, std::nullopt});
            continue;
        }
        auto uuid = uuid_from_serial(device.serial_number);
        // A non-empty serial number that yields no UUID drops the port entirely, whereas an empty
        // one keeps the port with no UUID.
        if (!uuid) {
            module_log.warning(
                "Skipping bootloader at {}: its USB serial number {} is not 1 to 32 "
                "hexadecimal digits",
                port, escape_bytes(to_bytes(device.serial_number)));
            continue;
        }
        module_log.debug("Found Quillbox 3 NRF52 bootloader with port {}", port);
        found.push_back({port, uuid});
    }
    return found;
}

void CantrelBootloaderNrf52::check_port(
    const std::optional<nrf52::EnumeratedDevice>& listed) const {
    // A port that has vanished from the listing fails before anything is sent.
    if (!listed)
        throw NordicSemiException(fmt::format(
            "The serial port {} of the {} is not listed any more; nothing was written to it", path_,
            name()));
    // All three must still match what was recorded when the port was listed. An absent uuid_
    // matches any device whose serial number yields no UUID.
    if (parse_id(listed->vendor_id) != vid() || parse_id(listed->product_id) != pid() ||
        uuid_from_serial(listed->serial_number) != uuid_)
        throw NordicSemiException(fmt::format(
            "The serial port {} belongs to the USB device {}:{} with serial number {}, not to the "
            "{} {}; nothing was written to it",
            path_, listed->vendor_id, listed->product_id, escape_controls(listed->serial_number),
            name(), uuid_ ? uuid_->to_string() : std::string("without a serial number")));
}

void CantrelBootloaderNrf52::update(ByteView data, const ProgressCallback& callback) {
    // The image is parsed before any waiting or port access, so a bad image fails at once.
    auto image = nrf52::Image::parse(data, signature_keys());
    // The pause in slices, so that a cancel is seen soon.
    constexpr std::chrono::milliseconds slice{100};
    // The cancel check runs before each slice. A 3000 ms delay sleeps 30 slices of 100 ms; a 250
    // ms delay sleeps 100, 100 and 50 ms.
    for (auto slept = std::chrono::milliseconds{0}; slept < settle_delay_; slept += slice) {
        if (cancel_check() && cancel_check()())
            throw CancelledError();
        std::this_thread::sleep_for(std::min(slice, settle_delay_ - slept));
    }

    nrf52::DfuTransportSerial transport(path_);
    transport.set_cancel_check(cancel_check());
    transport.set_port_check(
        [this](const std::optional<nrf52::EnumeratedDevice>& listed) { check_port(listed); });
    if (callback) {
        // The total counts only the firmware bytes; the init packet is not part of the progress.
        auto total = image.firmware_bin.size();
        callback(0, total);
        transport.register_events_callback(nrf52::DfuEvent::PROGRESS_EVENT,
                                           CallbackWrapper{callback, total});
    }
    // The transport closes the port when it goes, also on failure.
    transport.open();
    // The init packet goes before the firmware; each send returns only after the bootloader has
    // answered its own requests.
    transport.send_init_packet(image.firmware_dat);
    transport.send_firmware(image.firmware_bin);
    transport.close();
}

}  // namespace quillbox::cantrel
