#pragma once
// The HID seam: everything the library does with HID devices goes through these two interfaces.
// Backends: hidapi (real keys) and the simulator (virtual keys, in-process or over a socket).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::platform {

struct HidDeviceInfo {
    std::string path;  // opaque, unique while the device stays plugged in
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial_number;
    std::string product_string;
    std::uint16_t usage_page = 0;  // 0xF1D0 for FIDO (CTAPHID) interfaces
    std::uint16_t usage = 0;
};

// An open HID device. Reports follow hidapi's convention: the first byte written is the report
// id (0 for devices without numbered reports, followed by the 64 data bytes for CTAPHID);
// reports read carry the report id first only when the device numbers its reports.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Writes one output report and gives how many bytes the device took (a platform may count a
    // report padded to the device's report size). Throws IoError when the device is gone.
    virtual std::size_t write(ByteView report) = 0;

    // Reads one input report, waiting at most `timeout`; absent when none arrived in time.
    // Throws IoError when the device is gone.
    virtual std::optional<Bytes> read(std::chrono::milliseconds timeout) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // Devices with this vendor and product id; 0 matches any.
    virtual std::vector<HidDeviceInfo> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) = 0;

    // Opens the device at `path`. Throws IoError when there is none or it cannot be opened.
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

}  // namespace quillbox::platform
