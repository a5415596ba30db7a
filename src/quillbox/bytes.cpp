#include "quillbox/bytes.hpp"

#include "quillbox/errors.hpp"
#include "quillbox/util/hex_digit.hpp"

namespace quillbox {

std::string to_hex(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

Bytes from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw ValueError("Hexadecimal text has an odd number of digits");
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = util::hex_digit(hex[i]);
        int lo = util::hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) throw ValueError("Hexadecimal text has a non-hexadecimal digit");
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string escape_bytes(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "b'";
    for (auto b : data) {
        if (b == '\\' || b == '\'') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b >= 0x20 && b < 0x7f) {
            out.push_back(static_cast<char>(b));
        } else {
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0x0f]);
        }
    }
    out.push_back('\'');
    return out;
}

namespace {

// The length of the valid UTF-8 sequence at data[i], or 0 when there is none.
std::size_t utf8_sequence_length(ByteView data, std::size_t i) {
    std::uint8_t c = data[i];
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xe0) == 0xc0) {
        extra = 1;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        extra = 2;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + extra >= data.size())
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((data[i + k] & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (data[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return extra + 1;
}

void append_hex_escape(std::string& out, std::string_view prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0x0f]);
}

}  // namespace

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
    const ByteView data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t c = data[i];
        const std::size_t length = utf8_sequence_length(data, i);
        if (length == 0) {
            append_hex_escape(out, "\\x", c, 2);
            ++i;
            continue;
        }
        if (length == 2 && c == 0xc2 && data[i + 1] < 0xa0) {
            append_hex_escape(out, "\\u", data[i + 1], 4);
        } else if (c == '\n') {
            out += keep_line_feeds ? "\n" : "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            append_hex_escape(out, "\\x", c, 2);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

bool is_utf8(ByteView data) {
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t length = utf8_sequence_length(data, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::uint16_t read_be16(ByteView data) {
    return static_cast<std::uint16_t>(data[0] << 8 | data[1]);
}

std::uint32_t read_be32(ByteView data) {
    return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
           std::uint32_t{data[2]} << 8 | std::uint32_t{data[3]};
}

void append_be16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace quillbox
