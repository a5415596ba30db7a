#pragma once
// CRC-32 as in ZIP and zlib (CRC-32/ISO-HDLC: reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF). Continue a running checksum by passing the previous result; start from 0.

#include <cstdint>

#include "quillbox/bytes.hpp"

namespace quillbox::util {

std::uint32_t crc32(ByteView data, std::uint32_t previous = 0);

}  // namespace quillbox::util
