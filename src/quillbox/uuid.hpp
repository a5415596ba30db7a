#pragma once
// A key's 128-bit serial identifier.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "quillbox/bytes.hpp"

namespace quillbox {

class Uuid {
public:
    // The number from its 16 big-endian bytes.
    explicit Uuid(const std::array<std::uint8_t, 16>& big_endian) : bytes_(big_endian) {}
    // The number hi * 2^64 + lo.
    Uuid(std::uint64_t hi, std::uint64_t lo);
    // From exactly 16 big-endian bytes; throws ValueError otherwise.
    static Uuid from_bytes(ByteView big_endian);

    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

    // 32 upper-case hexadecimal digits, zero-padded.
    std::string to_string() const;

    // Big-endian bytes compare in the order of the numbers.
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace quillbox
