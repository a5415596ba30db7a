#pragma once
// Reads members of a ZIP archive held in memory.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "quillbox/bytes.hpp"

struct zip;

namespace quillbox::util {

class ZipReader {
  public:
    // The archive must outlive the reader. Throws ValueError when it is not a ZIP archive.
    explicit ZipReader(ByteView archive);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The member's bytes, or absent when there is no member of that name. A member larger than
    // `max_size` (uncompressed) or one that does not decompress throws ValueError.
    std::optional<Bytes> read(const std::string& name,
                              std::size_t max_size = DEFAULT_MAX_SIZE) const;

    static constexpr std::size_t DEFAULT_MAX_SIZE = 64u << 20;

  private:
    zip* archive_ = nullptr;
};

}  // namespace quillbox::util
