/*
 * Converts bytes to and from hexadecimal, escapes bytes and text for display, and packs big-endian
 * integers. utf8_code_point_at decodes one code point at a time and returns 0 for invalid input.
 * escape_controls, has_control_characters and is_utf8 all walk text with it, and
 * is_control_code_point decides which code points are unsafe to print.
 */
#include "quillbox/bytes.hpp"

#include "quillbox/errors.hpp"
#include "quillbox/text_controls.hpp"
#include "quillbox/util/hex_digit.hpp"

namespace quillbox {

std::string to_hex(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        // The high nibble comes first, so byte 0xa7 becomes "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

Bytes from_hex(std::string_view hex) {
    // Rejecting an odd length up front keeps hex[i + 1] inside the string for every pair.
    if (hex.size() % 2 != 0)
        throw ValueError("Hexadecimal text has an odd number of digits");
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = util::hex_digit(hex[i]);
        int lo = util::hex_digit(hex[i + 1]);
        // A negative digit value marks a character that is not hexadecimal.
        if (hi < 0 || lo < 0)
            throw ValueError("Hexadecimal text has a non-hexadecimal digit");
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string escape_bytes(ByteView data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "b'";
    for (auto b : data) {
        // Quotes and backslashes are escaped so the b'...' form cannot end early or be misread.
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
            // Bytes 0x80 and up are never shown raw, even when they are valid UTF-8: 0xc3 becomes
            // \xc3.
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0x0f]);
        }
    }
    out.push_back('\'');
    return out;
}

// Requires i < data.size(). Returns the sequence length, 1 to 4, and sets code_point. Returns 0
// for anything invalid and leaves code_point untouched.
std::size_t utf8_code_point_at(ByteView data, std::size_t i, char32_t& code_point) {
    const std::uint8_t c = data[i];
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
        code_point = c;
        return 1;
    }
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start sequences of 2, 3 and 4 bytes. A stray
    // continuation byte (10xxxxxx) or a byte 0xf8 or above is invalid.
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
    // The last continuation byte sits at i + extra, so it must be below size; a cut-off sequence
    // gives 0.
    if (i + extra >= data.size())
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((data[i + k] & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: c3 a9 gives 0x03, then 0x03 << 6 | 0x29 = 0xe9.
        cp = cp << 6 | (data[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    // For example, c0 80 decodes to 0, which is below the two-byte minimum 0x80, so it is
    // rejected.
    if (cp < min_for_length[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    code_point = cp;
    return extra + 1;
}

bool is_control_code_point(char32_t cp) {
    const bool c0_or_del = cp < 0x20 || cp == 0x7f;
    const bool c1 = cp >= 0x80 && cp < 0xa0;
    // Marks, embeddings, overrides and isolates of the bidirectional algorithm: they reorder
    // the text around them, so a name can show as something it is not.
    const bool bidi = cp == 0x061c || cp == 0x200e || cp == 0x200f ||
                      (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
    return c0_or_del || c1 || bidi;
}

namespace {

ByteView bytes_of(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void append_hex_escape(std::string& out, std::string_view prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0x0f]);
}

}  // namespace

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
    const ByteView data = bytes_of(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < data.size()) {
        char32_t cp = 0;
        const std::size_t length = utf8_code_point_at(data, i, cp);
        // An invalid byte is escaped alone and scanning resumes at the next byte, so a broken
        // sequence yields one \xNN per byte.
        if (length == 0) {
            append_hex_escape(out, "\\x", data[i], 2);
            ++i;
            continue;
        }
        if (cp == '\n') {
            out += keep_line_feeds ? "\n" : "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (!is_control_code_point(cp)) {
            // Printable code points keep their original bytes; nothing is re-encoded.
            out.append(text.substr(i, length));
        } else if (cp < 0x80) {
            append_hex_escape(out, "\\x", cp, 2);
        } else {
            append_hex_escape(out, "\\u", cp, 4);
        }
        i += length;
    }
    return out;
}

bool has_control_characters(std::string_view text) {
    const ByteView data = bytes_of(text);
    for (std::size_t i = 0; i < data.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8_code_point_at(data, i, cp);
        // Invalid UTF-8 counts as a control character, so text that escape_controls would change
        // is reported here.
        if (length == 0 || is_control_code_point(cp))
            return true;
        i += length;
    }
    return false;
}

bool is_utf8(ByteView data) {
    for (std::size_t i = 0; i < data.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8_code_point_at(data, i, cp);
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
    // Each byte is widened before shifting so that a byte of 0x80 or more shifted by 24 does not
    // overflow int.
    return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
           std::uint32_t{data[2]} << 8 | std::uint32_t{data[3]};
}

void append_be16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append_be32(Bytes& out, std::uint32_t value) {
    // Most significant byte first: 0x01020304 appends 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace quillbox
