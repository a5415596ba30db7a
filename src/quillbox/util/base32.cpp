#include "quillbox/util/base32.hpp"

#include <array>
#include <cstdint>

#include "quillbox/secure_bytes.hpp"

namespace quillbox::util {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t QUANTUM = 8;  // characters per 5 bytes

int digit_value(char c, bool casefold) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (casefold && c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

// The number of "=" that may end a quantum: they stand for 4, 3, 2 or 1 bytes of its 5.
bool valid_padding(std::size_t count) {
    return count == 0 || count == 1 || count == 3 || count == 4 || count == 6;
}

}  // namespace

std::string base32_encode(ByteView data) {
    std::string out;
    out.reserve((data.size() + 4) / 5 * QUANTUM);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto byte : data) {
        buffer = (buffer << 8 | byte) & 0xFFFF;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(ALPHABET[(buffer >> bits) & 0x1F]);
        }
    }
    if (bits > 0)
        out.push_back(ALPHABET[(buffer << (5 - bits)) & 0x1F]);
    while (out.size() % QUANTUM != 0)
        out.push_back('=');
    return out;
}

Bytes base32_decode(std::string_view text, bool casefold) {
    if (text.size() % QUANTUM != 0)
        throw Base32Error("Incorrect padding");
    std::size_t digits = text.size();
    while (digits > 0 && text[digits - 1] == '=')
        --digits;
    if (!valid_padding(text.size() - digits))
        throw Base32Error("Incorrect padding");

    Bytes out;
    out.reserve(digits * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int value = digit_value(text[i], casefold);
        if (value < 0) {
            // What was decoded so far may be part of a secret.
            secure_wipe(out.data(), out.size());
            throw Base32Error("Non-base32 digit found");
        }
        buffer = (buffer << 5 | static_cast<std::uint32_t>(value)) & 0xFFF;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return out;
}

std::string base32_pad(std::string_view text) {
    // The whole size at once: the text is often a secret, and growing would leave copies of it.
    std::string out;
    out.reserve((text.size() + QUANTUM - 1) / QUANTUM * QUANTUM);
    out.assign(text);
    while (out.size() % QUANTUM != 0)
        out.push_back('=');
    return out;
}

}  // namespace quillbox::util
