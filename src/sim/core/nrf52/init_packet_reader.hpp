#pragma once
// The virtual bootloader's own reading of an init packet: a small protobuf wire decoder that
// keeps the init command's bytes exactly as received, since those are what the signature covers.

#include <cstdint>
#include <optional>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::nrf52 {

struct ReceivedInitPacket {
    bool is_signed = false;
    std::uint32_t signature_type = 0;
    Bytes signature;
    Bytes init_command;  // as received
    std::uint32_t op_code = 0;
    std::uint32_t fw_version = 0;
    std::uint32_t type = 0;
    std::uint32_t app_size = 0;
    std::uint32_t hash_type = 0;
    Bytes hash;
};

// Absent when the bytes are not a well-formed packet.
std::optional<ReceivedInitPacket> read_init_packet(ByteView packet);

// Whether `signature` (r then s, each least significant byte first) over `message` verifies
// against the DER public key.
bool signature_verifies(ByteView public_key_der, ByteView signature, ByteView message);

bool is_p256_public_key(ByteView der);

}  // namespace quillbox::sim::nrf52
