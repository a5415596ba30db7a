#pragma once
// The lowest layer of the MCU boot conversation: a HID interface found by enumeration, opened by
// its path, moving raw reports with time-outs. The HID work goes through the library's HID seam.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/platform/hid.hpp"

namespace quillbox::lpc55 {

// A low-level device, opened and closed as a scope.
class DeviceBase {
  public:
    virtual ~DeviceBase() = default;
    virtual bool is_opened() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    // Time-out in milliseconds; 0 takes the device's default.
    virtual Bytes read(std::size_t length, std::uint32_t timeout = 0) = 0;
    virtual void write(ByteView data, std::uint32_t timeout = 0) = 0;
    virtual std::uint32_t timeout() const = 0;
    virtual void set_timeout(std::uint32_t milliseconds) = 0;
    virtual std::string to_string() const = 0;
};

class UsbDevice final : public DeviceBase {
  public:
    static constexpr std::uint32_t DEFAULT_TIMEOUT = 2000;

    explicit UsbDevice(platform::HidDeviceInfo info) : info_(std::move(info)) {}
    ~UsbDevice() override = default;
    UsbDevice(UsbDevice&&) = default;
    UsbDevice& operator=(UsbDevice&&) = default;

    // The HID interfaces with these ids (absent or 0: any), and at `path` when given; unopened.
    static std::vector<UsbDevice> enumerate(std::optional<std::uint16_t> vid = std::nullopt,
                                            std::optional<std::uint16_t> pid = std::nullopt,
                                            std::optional<std::string> path = std::nullopt);

    std::uint16_t vid() const noexcept { return info_.vendor_id; }
    std::uint16_t pid() const noexcept { return info_.product_id; }
    const std::string& path() const noexcept { return info_.path; }
    const std::string& product_name() const noexcept { return info_.product_string; }
    const platform::HidDeviceInfo& info() const noexcept { return info_; }

    bool is_opened() const override { return handle_ != nullptr; }
    // SPSDKError "Can't open already opened device"; SPSDKConnectionError "Unable to open device
    // '{device}'" when the HID layer refuses.
    void open() override;
    // Closing a closed device does nothing.
    void close() override;
    // One input report of at most `length` bytes, report id first. SPSDKTimeoutError when none
    // comes in time; SPSDKConnectionError when closed or when the HID layer fails.
    Bytes read(std::size_t length, std::uint32_t timeout = 0) override;
    // One output report, report id first; writes do not time out. SPSDKConnectionError when
    // closed, when the HID layer fails, or when the device takes fewer bytes than given.
    void write(ByteView data, std::uint32_t timeout = 0) override;
    std::uint32_t timeout() const override { return timeout_; }
    void set_timeout(std::uint32_t milliseconds) override { timeout_ = milliseconds; }
    // "{product} (0x{vid:04X}, 0x{pid:04X})path={path}".
    std::string to_string() const override;

  private:
    platform::HidDeviceInfo info_;
    std::uint32_t timeout_ = DEFAULT_TIMEOUT;
    std::unique_ptr<platform::HidDevice> handle_;
};

}  // namespace quillbox::lpc55
