#pragma once
// What the QR code reader program (quillbox-qr-reader) and its caller (qr_scan.hpp) say to each
// other over the reader's standard input and output, one socket of a pair:
//   request:  "QBQR", width and height (4 bytes each, big-endian), then width x height grey
//             bytes, rows without padding;
//   answer:   the number of codes (4 bytes), then per code its length (4 bytes) and its bytes.
// The reader exits with 0 after its answer; anything else is a failure.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillbox::util::qr_reader {

inline constexpr std::string_view MAGIC = "QBQR";
inline constexpr std::size_t HEADER_SIZE = 12;
// An answer larger than this is refused (a picture cannot hold that many codes).
inline constexpr std::size_t MAX_ANSWER_SIZE = 1024 * 1024;
inline constexpr const char* PROGRAM_NAME = "quillbox-qr-reader";

}  // namespace quillbox::util::qr_reader
