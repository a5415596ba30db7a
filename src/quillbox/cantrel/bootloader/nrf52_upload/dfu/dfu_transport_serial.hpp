#pragma once
// Serial DFU of the nRF52 bootloader: SLIP-framed requests and responses over a USB serial port.
// The command object carries the init packet, data objects carry the firmware; each object is
// created, streamed, checked by CRC-32 and executed. A transfer that the bootloader had partly
// received resumes where its objects end.
//
// Every value the bootloader reports is checked before use (object size, MTU, answer lengths,
// offsets), so a confused or hostile device gives a NordicSemiException, never an endless loop or
// a huge buffer. Every answer must be complete within the settings' `dfu_answer_timeout_s`, so a
// bootloader that sends its bytes ever so slowly cannot hold the transfer either; a cancel check
// ends the transfer between two reads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/slip.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/lister/enumerated_device.hpp"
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

// An answer that was not complete within its deadline.
class AnswerTimeout : public NordicSemiException {
  public:
    explicit AnswerTimeout(std::chrono::milliseconds deadline);
};

// How DFUAdapter reads.
struct ReadLimits {
    // Messages longer than this (decoded) are dropped.
    std::size_t max_message = 64;
    // Silence this long gives up on an answer (absent).
    std::chrono::milliseconds silence{1000};
    // Each read of the port waits this long at most, so that a cancel is seen soon.
    std::chrono::milliseconds poll{100};
    // A whole answer must be in this long after it was asked for.
    std::chrono::milliseconds deadline{5000};
};

// Messages over an open port: SLIP-encoded writes, and reads of one whole message.
class DFUAdapter {
  public:
    using CancelCheck = std::function<bool()>;

    // The port's reads must time out after `limits.poll`.
    DFUAdapter(platform::SerialPort& port, const logging::Logger& logger, ReadLimits limits,
               CancelCheck cancelled = {});

    // Throws NordicSemiException when the port refuses the bytes.
    void send_message(ByteView message);
    // The next whole message; absent when the port stayed silent for `limits.silence` (the
    // partial message is lost). A message longer than `limits.max_message` is dropped and the
    // next one read. Throws AnswerTimeout when no message is complete by `limits.deadline`,
    // CancelledError as soon as the cancel check says so, NordicSemiException for a port that is
    // gone.
    std::optional<Bytes> get_message();

    void set_max_message(std::size_t max_message) { limits_.max_message = max_message; }

  private:
    void throw_if_cancelled() const;

    platform::SerialPort& port_;
    const logging::Logger& logger_;
    ReadLimits limits_;
    CancelCheck cancelled_;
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
    // How long one read of the port waits at most: how soon a cancel is seen.
    static constexpr std::chrono::milliseconds CANCEL_POLL{100};
    // Before the bootloader has told its MTU, longer messages are dropped.
    static constexpr std::size_t MAX_MESSAGE_BEFORE_MTU = 64;
    // The longest answer of the protocol (ReadObject's): never dropped, whatever the MTU.
    static constexpr std::size_t LONGEST_ANSWER = 15;
    // The smallest MTU that leaves room for one data byte per write message.
    static constexpr std::uint16_t MIN_MTU = 5;

    using CancelCheck = DFUAdapter::CancelCheck;
    // Looks at the listing of the port (absent: not listed) and throws to refuse the port.
    using PortCheck = std::function<void(const std::optional<EnumeratedDevice>& listed)>;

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
    // Polled between reads (and while the port is awaited); true ends the transfer with
    // CancelledError.
    void set_cancel_check(CancelCheck cancelled) { cancelled_ = std::move(cancelled); }
    // Called with the port's listing before the port is opened and again right after, before
    // the first byte is written. Without one, a port of a device that is not a known serial DFU
    // bootloader is only logged.
    void set_port_check(PortCheck check) { port_check_ = std::move(check); }

  private:
    struct ObjectState {
        std::uint32_t max_size;
        std::uint32_t offset;
        std::uint32_t crc;
    };

    std::optional<EnumeratedDevice> wait_until_listed();
    void check_listing(const std::optional<EnumeratedDevice>& listed) const;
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
    CancelCheck cancelled_;
    PortCheck port_check_;

    logging::Logger logger_;
    std::unique_ptr<platform::SerialPort> port_;
    std::unique_ptr<DFUAdapter> adapter_;
    std::uint8_t ping_id_ = 0;
    std::uint16_t mtu_ = 0;
    Bytes write_message_;  // reused for every WriteObject
};

}  // namespace quillbox::cantrel::nrf52
