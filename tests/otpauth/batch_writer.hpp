/*
 * Builds otpauth-migration links by hand in the protobuf wire format. payload wraps each
 * BatchEntry's seven fields in a length-delimited field 1, then appends fields 2 and 3. base64
 * turns those bytes into text, escaped percent-escapes them for a query value, and migration_link
 * joins the result under the offline scheme.
 */
#pragma once
// otpauth-migration batches written for tests. The payload is written field by field, apart from
// the reader's own description of it, so that a wrong field number there shows.

#include <cstdint>
#include <string>
#include <vector>

namespace quillbox_test {

// Writes seven bits per byte, lowest group first, with the top bit set on every byte but the last.
// For example, 300 becomes 0xAC 0x02, and any value below 0x80, zero included, is a single byte.
inline void varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

inline void field_bytes(std::string& out, int number, const std::string& value) {
    // The key is the field number shifted left by three with wire type 2 (length-delimited), so
    // field 1 gives 0x0A. The length that follows counts bytes.
    varint(out, static_cast<std::uint64_t>(number) << 3 | 2);
    varint(out, value.size());
    out += value;
}

inline void field_number(std::string& out, int number, std::uint64_t value) {
    // Wire type 0 leaves the low three bits clear, so the key is just the shifted number.
    varint(out, static_cast<std::uint64_t>(number) << 3);
    varint(out, value);
}

struct BatchEntry {
    std::string secret;
    std::string name;
    std::string issuer;
    int algorithm = 1;  // SHA1
    int digits = 1;     // six
    int type = 2;       // TOTP
    std::int64_t counter = 0;
};

inline std::string payload(const std::vector<BatchEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        std::string parameters;
        field_bytes(parameters, 1, entry.secret);
        field_bytes(parameters, 2, entry.name);
        field_bytes(parameters, 3, entry.issuer);
        field_number(parameters, 4, static_cast<std::uint64_t>(entry.algorithm));
        field_number(parameters, 5, static_cast<std::uint64_t>(entry.digits));
        field_number(parameters, 6, static_cast<std::uint64_t>(entry.type));
        // A negative counter such as -1 becomes 2^64 - 1 here and takes ten varint bytes.
        field_number(parameters, 7, static_cast<std::uint64_t>(entry.counter));
        // Each entry is built in its own buffer first because the outer field must state its
        // length before its contents.
        field_bytes(out, 1, parameters);
    }
    field_number(out, 2, 1);  // version
    field_number(out, 3, 1);  // batch size
    return out;
}

inline std::string base64(const std::string& data, bool url_alphabet = false) {
    const char* alphabet = url_alphabet
                               ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Turns each whole group of three bytes into four characters and stops with zero, one or two
    // bytes left, which the branches below pad. For one trailing byte 'M', v is 0x4D0000, the
    // indices are 19 and 16, and the result is "TQ==".
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(v >> shift) & 63];
    }
    if (i + 1 == data.size()) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += std::string{alphabet[v >> 18], alphabet[(v >> 12) & 63]} + "==";
    } else if (i + 2 == data.size()) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8;
        out +=
            std::string{alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]} + "=";
    }
    return out;
}

inline std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Only the three characters of the standard alphabet that mean something in a query are
        // escaped; the URL alphabet's '-' and '_' pass through.
        if (c == '+' || c == '/' || c == '=')
            out += c == '+' ? "%2B" : c == '/' ? "%2F" : "%3D";
        else
            out += c;
    }
    return out;
}

inline std::string migration_link(const std::vector<BatchEntry>& entries) {
    return "otpauth-migration://offline?data=" + escaped(base64(payload(entries)));
}

}  // namespace quillbox_test
