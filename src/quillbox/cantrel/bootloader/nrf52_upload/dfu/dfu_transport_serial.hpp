#pragma once
// Serial DFU of the nRF52 bootloader: SLIP-framed requests and responses over a USB serial port.
// The command object carries the init packet, data objects carry the firmware; each object is
// created, streamed, checked by CRC-32 and executed. A transfer that the bootloader had partly
// received resumes where its objects end.
//
// Every value the bootloader reports is checked before use (object size, MTU, answer lengths,
// offsets, frame length), so a confused or hostile device gives a NordicSemiException, never an
// endless loop or a huge buffer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/slip.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/serial.hpp"

namespace quillbox::cantrel::nrf52 {

// Request codes, and the code that starts every response.
enum class OpCode : std::uint8_t {
    CreateObject = 0x01,
    SetPRN = 0x02,
    CalcChecSum = 0x03,
    Execute = 0x04,
    ReadError = 0x05,
    ReadObject = 0x06,
    GetSerialMTU = 0x07,
    WriteObject = 0x08,
    Ping = 0x09,
    Response = 0x60,
};

enum class ResCode : std::uint8_t {
    InvalidCode = 0,
    Success = 1,
    NotSupported = 2,
    InvalidParameter = 3,
    InsufficientResources = 4,
    InvalidObject = 5,
    InvalidSignature = 6,
    UnsupportedType = 7,
    OperationNotPermitted = 8,
    OperationFailed = 10,
    ExtendedError = 11,
};

// The text of an extended error code, or "Unsupported extended error type {n}".
std::string extended_error_text(std::uint8_t code);

// Messages over an open port: SLIP-encoded writes, and reads of one whole message.
class DFUAdapter {
  public:
    // `max_frame`: the most bytes one incoming message may take on the wire.
    DFUAdapter(platform::SerialPort& port, const logging::Logger& logger, std::size_t max_frame);

    // Throws NordicSemiException when the port refuses the bytes.
    void send_message(ByteView message);
    // The next whole message; absent when nothing arrived within the port's read time-out (the
    // partial message is lost). Throws NordicSemiException for a frame longer than the limit or
    // a port that is gone.
    std::optional<Bytes> get_message();

    void set_max_frame(std::size_t max_frame) { max_frame_ = max_frame; }

  private:
    platform::SerialPort& port_;
    const logging::Logger& logger_;
    std::size_t max_frame_;
    Bytes encoded_;  // reused for every write
    Bytes pending_;  // bytes read and not decoded yet
    std::size_t next_ = 0;
};

class DfuTransportSerial : public DfuTransport {
  public:
    static constexpr std::uint32_t DEFAULT_BAUD_RATE = 115200;
    static constexpr bool DEFAULT_FLOW_CONTROL = true;
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{30000};
    static constexpr std::chrono::milliseconds DEFAULT_SERIAL_PORT_TIMEOUT{1000};
    static constexpr std::uint16_t DEFAULT_PRN = 0;
    static constexpr bool DEFAULT_DO_PING = true;
    // How often open() asks whether the port is listed yet.
    static constexpr std::chrono::milliseconds LISTING_POLL{500};
    // Before the bootloader has told its MTU, no response may take more bytes than this.
    static constexpr std::size_t MAX_FRAME_BEFORE_MTU = 64;
    // The smallest MTU that leaves room for one data byte per write message.
    static constexpr std::uint16_t MIN_MTU = 5;

    explicit DfuTransportSerial(std::string com_port, std::uint32_t baud_rate = DEFAULT_BAUD_RATE,
                                bool flow_control = DEFAULT_FLOW_CONTROL,
                                std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                                std::uint16_t prn = DEFAULT_PRN, bool do_ping = DEFAULT_DO_PING);
    ~DfuTransportSerial() override;

    void open() override;
    void close() override;
    void send_init_packet(ByteView init_packet) override;
    void send_firmware(ByteView firmware) override;

    // Known after open().
    std::uint16_t mtu() const noexcept { return mtu_; }
    // For tests: the per-read time-out of the port.
    void set_port_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }
    // For tests and fuzzing: how often open() asks whether the port is listed yet.
    void set_listing_poll(std::chrono::milliseconds poll) { listing_poll_ = poll; }

  private:
    struct ObjectState {
        std::uint32_t max_size;
        std::uint32_t offset;
        std::uint32_t crc;
    };

    void wait_until_listed();
    bool ping();
    void set_prn();
    void get_mtu();
    ObjectState select_object(std::uint8_t object_type);
    void create_object(std::uint8_t object_type, std::uint32_t size);
    void execute();
    std::uint32_t stream_data(ByteView data, std::uint32_t crc, std::uint32_t offset);
    void calculate_checksum_and_validate(std::uint32_t crc, std::uint32_t offset);

    void send(ByteView message);
    std::optional<Bytes> get_response(OpCode request);
    Bytes required_response(OpCode request, std::size_t length);
    DFUAdapter& adapter();

    std::string com_port_;
    std::uint32_t baud_rate_;
    bool flow_control_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds read_timeout_ = DEFAULT_SERIAL_PORT_TIMEOUT;
    std::chrono::milliseconds listing_poll_ = LISTING_POLL;
    std::uint16_t prn_;
    bool do_ping_;

    logging::Logger logger_;
    std::unique_ptr<platform::SerialPort> port_;
    std::unique_ptr<DFUAdapter> adapter_;
    std::uint8_t ping_id_ = 0;
    std::uint16_t mtu_ = 0;
    Bytes write_message_;  // reused for every WriteObject
};

}  // namespace quillbox::cantrel::nrf52
