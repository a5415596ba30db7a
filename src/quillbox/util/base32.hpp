#pragma once
// Base32 of RFC 4648 (the standard alphabet A-Z 2-7 with "=" padding).

#include <string>
#include <string_view>

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::util {

// Text that is not Base32: "Incorrect padding" or "Non-base32 digit found".
class Base32Error : public ValueError {
  public:
    explicit Base32Error(std::string message) : ValueError(std::move(message)) {}
};

// Upper case, padded to a multiple of 8 characters.
std::string base32_encode(ByteView data);

// Decodes padded Base32: the length must be a multiple of 8 and the padding 0, 1, 3, 4 or 6 "="
// at the end. With `casefold` lower-case letters are accepted too. Bits left over in the last
// character are ignored, as most decoders do. Throws Base32Error.
Bytes base32_decode(std::string_view text, bool casefold = false);

// The text with "=" appended up to the next multiple of 8 characters, for input typed without
// padding.
std::string base32_pad(std::string_view text);

}  // namespace quillbox::util
