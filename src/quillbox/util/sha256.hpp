#pragma once
// SHA-256 through OpenSSL.

#include <string>

#include "quillbox/bytes.hpp"

namespace quillbox {

// The 32-byte digest of `data`.
Bytes sha256(ByteView data);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(ByteView data);

}  // namespace quillbox
