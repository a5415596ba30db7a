/*
 * Sizes, command bytes, error codes, capability flags and keep-alive statuses of CTAPHID, shared
 * by the packet, link and fault code.
 */
#pragma once
// Numbers of the FIDO CTAPHID transport as a key sees them.

#include <cstddef>
#include <cstdint>

namespace quillbox::sim::ctaphid {

inline constexpr std::size_t REPORT_SIZE = 64;
// 4 + 1 + 2 = 7 header bytes leave 57 data bytes in an init report.
inline constexpr std::size_t INIT_DATA_SIZE = REPORT_SIZE - 7;  // cid, cmd, bcnth, bcntl
// 4 + 1 = 5 header bytes leave 59 data bytes in a continuation report.
inline constexpr std::size_t CONT_DATA_SIZE = REPORT_SIZE - 5;  // cid, seq
inline constexpr std::size_t MAX_CONT_PACKETS = 128;            // sequence numbers 0..127
// The largest message is 57 + 128 × 59 = 7609 bytes. The link rejects longer announced lengths,
// and fragment refuses longer payloads.
inline constexpr std::size_t MAX_MESSAGE_SIZE = INIT_DATA_SIZE + MAX_CONT_PACKETS * CONT_DATA_SIZE;
static_assert(MAX_MESSAGE_SIZE == 7609);

inline constexpr std::uint32_t BROADCAST_CID = 0xFFFFFFFF;
// When this bit is set in byte 4 of a report, the report is an init packet and the low seven bits
// hold the command.
inline constexpr std::uint8_t INIT_PACKET_BIT = 0x80;
inline constexpr std::uint8_t PROTOCOL_VERSION = 2;
// The INIT payload must be exactly this many bytes, and the INIT answer echoes them back first.
inline constexpr std::size_t INIT_NONCE_SIZE = 8;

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

namespace error {
inline constexpr std::uint8_t INVALID_CMD = 0x01;
inline constexpr std::uint8_t INVALID_PAR = 0x02;
inline constexpr std::uint8_t INVALID_LEN = 0x03;
inline constexpr std::uint8_t INVALID_SEQ = 0x04;
inline constexpr std::uint8_t MSG_TIMEOUT = 0x05;
inline constexpr std::uint8_t CHANNEL_BUSY = 0x06;
inline constexpr std::uint8_t INVALID_CHANNEL = 0x0B;
inline constexpr std::uint8_t OTHER = 0x7F;
}  // namespace error

namespace capability {
inline constexpr std::uint8_t WINK = 0x01;
inline constexpr std::uint8_t CBOR = 0x04;
inline constexpr std::uint8_t NMSG = 0x08;
}  // namespace capability

namespace keepalive {
inline constexpr std::uint8_t PROCESSING = 1;
inline constexpr std::uint8_t UPNEEDED = 2;
}  // namespace keepalive

// CTAP2 status a cancelled CBOR request ends with.
inline constexpr std::uint8_t CTAP2_ERR_KEEPALIVE_CANCEL = 0x2D;

}  // namespace quillbox::sim::ctaphid
