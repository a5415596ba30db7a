#pragma once
// The characters of outside text (a key, a link, a file, a server) that act on a terminal or on
// the order of the text around them instead of showing themselves. escape_controls() (bytes.hpp)
// escapes exactly these: C0 and DEL as \xNN (\n, \r and \t for the usual three), C1 and the
// bidirectional formatting characters as \uNNNN, and bytes that are not UTF-8 as \xNN.

#include <cstddef>
#include <string_view>

#include "quillbox/bytes.hpp"

namespace quillbox {

// The length of the valid UTF-8 sequence at data[i] with its code point, or 0 when there is none.
std::size_t utf8_code_point_at(ByteView data, std::size_t i, char32_t& code_point);

// C0 and DEL, C1 (U+0080 to U+009F) and the bidirectional formatting characters (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069): marks, embeddings, overrides and isolates, which
// can make a name read as another.
bool is_control_code_point(char32_t code_point);

// Whether escape_controls() would change the text (a line feed counts): a control character as
// above, or bytes that are not UTF-8.
bool has_control_characters(std::string_view text);

}  // namespace quillbox
