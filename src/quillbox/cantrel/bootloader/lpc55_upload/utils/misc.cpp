/*
 * Small byte and number helpers for the LPC55 tooling. They cover a range-checked 16-bit byte
 * swap, a slice that stops at the end of the data, little-endian reads and appends, hex text for
 * logs, and an MSB-first CRC-32 whose 256-entry table is built at compile time.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"

#include <array>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

// Entry i is the CRC register after byte i, placed in the top 8 bits, goes through 8 MSB-first
// polynomial steps. Example: i = 1 starts as 0x01000000; seven shifts bring its bit to bit 31, and
// the eighth shift xors in the polynomial, so table[1] = 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto CRC_TABLE = crc_table();

}  // namespace

std::uint16_t swap16(std::int64_t value) {
    // The range is checked on the 64-bit value before narrowing, so -1 or 0x10000 throws instead
    // of wrapping; 0x1234 gives 0x3412.
    if (value < 0 || value > 0xFFFF)
        throw SPSDKError("Incorrect number to be swapped");
    auto v = static_cast<std::uint16_t>(value);
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

ByteView slice(ByteView data, std::size_t offset, std::size_t length) {
    // An offset at or past the end gives an empty view; otherwise the length is clipped, e.g. size
    // 10, offset 8, length 4 gives 2 bytes.
    if (offset >= data.size())
        return {};
    return data.subspan(offset, std::min(length, data.size() - offset));
}

std::uint16_t read_le16(ByteView data) {
    return static_cast<std::uint16_t>(data[0] | data[1] << 8);
}

std::uint32_t read_le32(ByteView data) {
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

std::uint64_t read_le64(ByteView data) {
    // Low word first: bytes 0..3 form the low 32 bits, bytes 4..7 the high ones.
    return static_cast<std::uint64_t>(read_le32(data)) |
           static_cast<std::uint64_t>(read_le32(data.subspan(4))) << 32;
}

void append_le32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t crc32_mpeg2(ByteView data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto byte : data)
        crc = (crc << 8) ^ CRC_TABLE[((crc >> 24) ^ byte) & 0xFF];
    return crc;
}

std::string hex_pairs(ByteView data) {
    std::string out;
    // Four characters per byte: two hex digits plus the ", " separator. {0x0A, 0xFF} gives "0A,
    // FF".
    out.reserve(data.size() * 4);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += fmt::format("{:02X}", data[i]);
    }
    return out;
}

}  // namespace quillbox::lpc55
