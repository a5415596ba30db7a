/*
 * Wraps one interface of the platform's HID layer as a boot-protocol device. enumerate builds
 * unopened devices from the HID enumeration results, open turns the stored path into a handle, and
 * read and write each pass a single report through that handle. The handle is the only open/closed
 * state: read and write refuse to run without it, and failures of the HID layer surface as
 * SPSDKConnectionError.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/usb_device.hpp"

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/platform.hpp"

namespace quillbox::lpc55 {

namespace {

const logging::Logger& log() {
    static const logging::Logger instance("quillbox.lpc55.usb");
    return instance;
}

}  // namespace

std::vector<UsbDevice> UsbDevice::enumerate(std::optional<std::uint16_t> vid,
                                            std::optional<std::uint16_t> pid,
                                            std::optional<std::string> path) {
    std::vector<UsbDevice> devices;
    // The path filter is an exact string match, applied after the HID layer has filtered by ids.
    for (auto& info : platform::current().hid->enumerate(vid.value_or(0), pid.value_or(0))) {
        if (path && info.path != *path)
            continue;
        devices.emplace_back(std::move(info));
    }
    return devices;
}

void UsbDevice::open() {
    if (is_opened())
        throw SPSDKError("Can't open already opened device");
    try {
        handle_ = platform::current().hid->open(info_.path);
    } catch (const Error&) {
        // Leaves the device closed, so a later open can be tried again.
        handle_.reset();
        throw SPSDKConnectionError(fmt::format("Unable to open device '{}'", to_string()));
    }
}

void UsbDevice::close() {
    handle_.reset();
}

Bytes UsbDevice::read(std::size_t length, std::uint32_t timeout) {
    if (!handle_)
        throw SPSDKConnectionError("Device is not opened for reading");
    std::optional<Bytes> report;
    try {
        // A zero time-out falls back to the device's own, which is 2000 ms unless set_timeout has
        // changed it.
        report = handle_->read(std::chrono::milliseconds(timeout != 0 ? timeout : timeout_));
    } catch (const IoError& failure) {
        throw SPSDKConnectionError(failure.message());
    }
    // An empty result means no report arrived before the time-out ran out.
    if (!report) {
        log().error("Cannot read from HID device");
        throw SPSDKTimeoutError();
    }
    // Longer reports are cut to `length`; shorter ones come back as they are.
    if (report->size() > length)
        report->resize(length);
    return std::move(*report);
}

void UsbDevice::write(ByteView data, std::uint32_t) {
    if (!handle_)
        throw SPSDKConnectionError("Device is not opened for writing");
    std::size_t written = 0;
    try {
        written = handle_->write(data);
    } catch (const IoError& failure) {
        throw SPSDKConnectionError(failure.message());
    }
    // A partial write counts as a failure; nothing is retried.
    if (written < data.size())
        throw SPSDKConnectionError(fmt::format(
            "Invalid size of written bytes has been detected: {} != {}", written, data.size()));
}

std::string UsbDevice::to_string() const {
    return fmt::format("{} (0x{:04X}, 0x{:04X})path={}", info_.product_string, info_.vendor_id,
                       info_.product_id, info_.path);
}

}  // namespace quillbox::lpc55
