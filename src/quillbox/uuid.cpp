/*
 * Holds a 128-bit identifier as 16 big-endian bytes, so the defaulted comparison orders by value;
 * the constructors only fill that array.
 */
#include "quillbox/uuid.hpp"

#include <algorithm>
#include <cctype>

#include "quillbox/errors.hpp"

namespace quillbox {

Uuid::Uuid(std::uint64_t hi, std::uint64_t lo) : bytes_{} {
    for (int i = 0; i < 8; ++i) {
        // The byte i places from the low end goes to index 7 - i: hi 0x0102 puts 0x01 at index 6
        // and 0x02 at index 7.
        bytes_[7 - i] = static_cast<std::uint8_t>(hi >> (8 * i));
        bytes_[15 - i] = static_cast<std::uint8_t>(lo >> (8 * i));
    }
}

Uuid Uuid::from_bytes(ByteView big_endian) {
    if (big_endian.size() != 16) throw ValueError("A UUID needs 16 bytes, got " + std::to_string(big_endian.size()));
    std::array<std::uint8_t, 16> bytes{};
    std::copy(big_endian.begin(), big_endian.end(), bytes.begin());
    return Uuid(bytes);
}

std::string Uuid::to_string() const {
    std::string hex = to_hex(bytes_);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

}  // namespace quillbox
