#pragma once
// Small number and byte helpers of the LPC55 tooling.

#include <cstddef>
#include <cstdint>

#include "quillbox/bytes.hpp"

namespace quillbox::lpc55 {

// `number` rounded up to a multiple of `alignment`.
constexpr std::uint64_t align(std::uint64_t number, std::uint64_t alignment = 4) {
    return (number + alignment - 1) / alignment * alignment;
}

// Swaps the two bytes of a 16-bit value; SPSDKError "Incorrect number to be swapped" outside
// 0..65535.
std::uint16_t swap16(std::int64_t value);

// The bytes at [offset, offset + length) of `data`, cut short at its end (empty past it), so that
// the check which uses a field that lies partly outside the image fails on its own terms.
ByteView slice(ByteView data, std::size_t offset, std::size_t length);

// Little-endian integers; `data` must hold enough bytes.
std::uint16_t read_le16(ByteView data);
std::uint32_t read_le32(ByteView data);
std::uint64_t read_le64(ByteView data);
void append_le32(Bytes& out, std::uint32_t value);

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection, no final xor.
std::uint32_t crc32_mpeg2(ByteView data);

// Upper-case hexadecimal pairs joined by ", " (the traffic logs of the MCU boot link).
std::string hex_pairs(ByteView data);

}  // namespace quillbox::lpc55
