#pragma once
// Cuts a fuzzer's input into the pieces a target needs: single bytes for choices and
// length-prefixed chunks for messages, so that the fuzzer can change one message without shifting
// every later one. Reading past the end gives zeros and empty chunks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "quillbox/bytes.hpp"

namespace fuzzing {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const noexcept { return at_ >= size_; }
    std::size_t left() const noexcept { return size_ - at_; }

    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    bool flag() { return (byte() & 1) != 0; }

    // The next `n` bytes (fewer at the end).
    quillbox::Bytes take(std::size_t n) {
        n = std::min(n, left());
        quillbox::Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    // A chunk of up to 65535 bytes: a 16-bit big-endian length, then the bytes.
    quillbox::Bytes chunk() { return take(u16()); }
    // Everything that is left.
    quillbox::Bytes rest() { return take(left()); }
    std::string text(std::size_t n) {
        auto bytes = take(n);
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace fuzzing
