#pragma once
// The FIDO CTAPHID transport: command numbers, sizes and the packet layout.
//
// A message travels as one initialisation packet (channel, command with its top bit set, 16-bit
// big-endian length, up to 57 data bytes) followed by continuation packets (channel, sequence
// number 0..127, up to 59 data bytes each). Every packet fills one 64-byte HID report.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::ctaphid {

inline constexpr std::size_t REPORT_SIZE = 64;
inline constexpr std::size_t INIT_DATA_SIZE = REPORT_SIZE - 7;
inline constexpr std::size_t CONT_DATA_SIZE = REPORT_SIZE - 5;
inline constexpr std::size_t MAX_SEQUENCE = 128;
// The largest message the packet layout can carry: 57 + 128 * 59 bytes.
inline constexpr std::size_t MAX_MESSAGE_SIZE = INIT_DATA_SIZE + MAX_SEQUENCE * CONT_DATA_SIZE;
static_assert(MAX_MESSAGE_SIZE == 7609);

inline constexpr std::uint32_t BROADCAST_CHANNEL = 0xFFFFFFFF;
inline constexpr std::size_t NONCE_SIZE = 8;

// HID usage page of FIDO interfaces.
inline constexpr std::uint16_t FIDO_USAGE_PAGE = 0xF1D0;

namespace command {
inline constexpr std::uint8_t PING = 0x01;
inline constexpr std::uint8_t MSG = 0x03;
inline constexpr std::uint8_t LOCK = 0x04;
inline constexpr std::uint8_t INIT = 0x06;
inline constexpr std::uint8_t WINK = 0x08;
inline constexpr std::uint8_t CBOR = 0x10;
inline constexpr std::uint8_t CANCEL = 0x11;
inline constexpr std::uint8_t KEEPALIVE = 0x3B;
inline constexpr std::uint8_t ERROR = 0x3F;
inline constexpr std::uint8_t VENDOR_FIRST = 0x40;
inline constexpr std::uint8_t VENDOR_LAST = 0x7F;
}  // namespace command

// Capability flags of the INIT answer.
namespace capability {
inline constexpr std::uint8_t WINK = 0x01;
inline constexpr std::uint8_t CBOR = 0x04;
inline constexpr std::uint8_t NMSG = 0x08;
}  // namespace capability

// Status byte of a KEEPALIVE packet.
namespace keepalive {
inline constexpr std::uint8_t PROCESSING = 0x01;
inline constexpr std::uint8_t UP_NEEDED = 0x02;
}  // namespace keepalive

using Report = std::array<std::uint8_t, REPORT_SIZE>;

// One received packet, viewed in place. `data` holds every data byte of the report (57 or 59),
// including the padding after the end of a message.
struct Packet {
    std::uint32_t channel = 0;
    bool initialization = false;
    std::uint8_t command = 0;   // initialisation packets: the command without its top bit
    std::uint16_t length = 0;   // initialisation packets: the message length
    std::uint8_t sequence = 0;  // continuation packets
    ByteView data;
};

// Reads the packet in a report of at least 64 bytes (bytes past 64 are ignored); throws
// ValueError for a shorter report. The packet's data views into `report`.
Packet parse_packet(ByteView report);

// Splits a message into its reports. Throws ValueError when the payload exceeds MAX_MESSAGE_SIZE.
// The caller wipes the reports of a message that carries a secret once they are sent.
std::vector<Report> encode_message(std::uint32_t channel, std::uint8_t command, ByteView payload);

// Collects the data of one message from its initialisation packet and its continuation packets.
class MessageAssembler {
  public:
    // Starts with an initialisation packet. Throws ValueError when the length exceeds the limit.
    explicit MessageAssembler(const Packet& init);
    // A message that was not taken (a failure half-way) is wiped.
    ~MessageAssembler();
    MessageAssembler(const MessageAssembler&) = delete;
    MessageAssembler& operator=(const MessageAssembler&) = delete;

    // Adds the next continuation packet. Throws ValueError when its sequence number is not the
    // one expected.
    void add(const Packet& continuation);

    bool complete() const noexcept { return message_.size() == expected_; }
    std::size_t received() const noexcept { return message_.size(); }
    std::size_t expected() const noexcept { return expected_; }
    std::uint8_t command() const noexcept { return command_; }
    Bytes take() { return std::move(message_); }

  private:
    void append(ByteView data);

    std::uint8_t command_;
    std::size_t expected_;
    std::uint8_t next_sequence_ = 0;
    Bytes message_;
};

// The answer to INIT: 8-byte nonce, channel, protocol version, device version, capabilities.
struct InitResponse {
    std::array<std::uint8_t, NONCE_SIZE> nonce{};
    std::uint32_t channel = 0;
    std::uint8_t protocol_version = 0;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t build = 0;
    std::uint8_t capabilities = 0;

    // Reads an INIT answer of at least 17 bytes; throws ValueError otherwise.
    static InitResponse parse(ByteView payload);
};

}  // namespace quillbox::ctaphid
