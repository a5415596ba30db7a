#pragma once
// MCU boot over USB HID: command packets and data chunks wrapped into report frames (report id,
// a padding byte, a 16-bit little-endian payload length, the payload), and the frames coming
// back unwrapped into command responses or data.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/commands.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/usb_device.hpp"

namespace quillbox::lpc55 {

// 1 "CMD_OUT", 2 "DATA_OUT", 3 "CMD_IN", 4 "DATA_IN".
const SpsdkEnum& ReportId();

namespace report_id {
inline constexpr std::uint8_t CMD_OUT = 1;
inline constexpr std::uint8_t DATA_OUT = 2;
inline constexpr std::uint8_t CMD_IN = 3;
inline constexpr std::uint8_t DATA_IN = 4;
}  // namespace report_id

// A command response, or the payload of a data report.
using ReadResult = std::variant<CmdResponse, Bytes>;

class MbootProtocolBase {
  public:
    explicit MbootProtocolBase(std::string identifier) : identifier_(std::move(identifier)) {}
    virtual ~MbootProtocolBase() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool is_opened() const = 0;
    virtual void write_command(const CmdPacketBase& packet) = 0;
    virtual void write_data(ByteView data) = 0;
    virtual ReadResult read(std::size_t length = 0) = 0;
    // The largest payload one frame can carry.
    virtual std::size_t max_payload_size() const = 0;
    virtual const DeviceBase& device() const = 0;

    const std::string& identifier() const noexcept { return identifier_; }
    // "identifier='usb', device={device}".
    std::string to_string() const;

    // Look for an abort report from the device before each data frame.
    bool allow_abort = false;
    // The command layer cuts data into chunks of the device's maximum packet size.
    bool need_data_split = true;

  private:
    std::string identifier_;
};

class MbootBulkProtocol : public MbootProtocolBase {
  public:
    // The largest frame written, report id included; payloads are at most this minus the
    // 4-byte frame header.
    static constexpr std::size_t REPORT_SIZE = 64;
    static constexpr std::size_t FRAME_HEADER_SIZE = 4;
    static constexpr std::size_t READ_SIZE = 1024;
    static constexpr std::uint32_t ABORT_POLL_TIMEOUT = 10;

    MbootBulkProtocol(std::string identifier, std::unique_ptr<DeviceBase> device)
        : MbootProtocolBase(std::move(identifier)), device_(std::move(device)) {}

    void open() override { device_->open(); }
    void close() override { device_->close(); }
    bool is_opened() const override { return device_->is_opened(); }
    // SPSDKAttributeError "Incorrect packet type" for a packet that serialises to nothing.
    void write_command(const CmdPacketBase& packet) override;
    // With `allow_abort`, a report waiting from the device fails the write with
    // McuBootDataAbortError and the frame is not sent.
    void write_data(ByteView data) override;
    // One report; a zero length fails with McuBootDataAbortError.
    ReadResult read(std::size_t length = 0) override;
    std::size_t max_payload_size() const override { return REPORT_SIZE - FRAME_HEADER_SIZE; }
    const DeviceBase& device() const override { return *device_; }

    // The frame of one payload: report id, 0, length (16-bit little-endian), payload.
    static Bytes frame(std::uint8_t report_id, ByteView payload);

  private:
    void send_frame(std::uint8_t report_id, ByteView payload);
    void poll_for_abort();

    std::unique_ptr<DeviceBase> device_;
};

// The bulk protocol over a USB HID device.
class MbootUSBInterface final : public MbootBulkProtocol {
  public:
    explicit MbootUSBInterface(std::unique_ptr<UsbDevice> device)
        : MbootBulkProtocol("usb", std::move(device)) {}
};

}  // namespace quillbox::lpc55
