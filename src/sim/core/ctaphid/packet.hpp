#pragma once
// Reading and writing single CTAPHID packets (64-byte HID reports) and cutting a message into them.

#include <cstdint>
#include <optional>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::ctaphid {

struct Packet {
    std::uint32_t cid = 0;
    bool is_init = false;
    std::uint8_t command = 0;   // init packets: the command without the init bit
    std::uint16_t length = 0;   // init packets: the whole message's length
    std::uint8_t sequence = 0;  // continuation packets
    ByteView data;              // the packet's data area (57 or 59 bytes), into the report
};

// Reads one report of exactly REPORT_SIZE bytes; absent for any other size.
std::optional<Packet> parse_packet(ByteView report);

// The reports carrying `payload` as command `command` on channel `cid`, zero-padded. The
// announced length is `announced_length` when given (used to build faulty answers), otherwise
// the payload's. Throws ValueError when the payload exceeds MAX_MESSAGE_SIZE.
std::vector<Bytes> fragment(std::uint32_t cid, std::uint8_t command, ByteView payload,
                            std::optional<std::uint16_t> announced_length = std::nullopt);

}  // namespace quillbox::sim::ctaphid
