#pragma once
// Byte buffers and the small helpers every protocol layer needs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Lower-case hexadecimal, two digits per byte, no separators.
std::string to_hex(ByteView data);

// Parses hexadecimal text (either case, no separators); throws ValueError on bad input.
Bytes from_hex(std::string_view hex);

// The text's UTF-8 bytes.
inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The bytes as text, unchanged (no UTF-8 check).
inline std::string to_string(ByteView data) { return std::string(data.begin(), data.end()); }

// A byte string in escaped form for logs and messages: printable ASCII as is, quotes and
// backslashes escaped, every other byte as \xNN. Never use it on secrets.
std::string escape_bytes(ByteView data);

// Whether the bytes are valid UTF-8.
bool is_utf8(ByteView data);

// Text from outside (a key, a daemon, a file) made safe to print on a terminal or write as one log
// record: the control characters C0 and DEL become \xNN (\n, \r and \t for the usual three),
// C1 (U+0080 to U+009F) becomes \u0080 to \u009f, and a byte that is not part of valid UTF-8
// becomes \xNN; everything else, backslashes included, stays as it is. With
// `keep_line_feeds` a line feed stays a line feed: for output that is made of lines.
std::string escape_controls(std::string_view text, bool keep_line_feeds = false);

// Big-endian integer helpers; `data` must hold enough bytes.
std::uint16_t read_be16(ByteView data);
std::uint32_t read_be32(ByteView data);
void append_be16(Bytes& out, std::uint16_t value);
void append_be32(Bytes& out, std::uint32_t value);

}  // namespace quillbox
