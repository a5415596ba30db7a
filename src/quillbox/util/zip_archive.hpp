#pragma once
// A ZIP archive opened for reading through libzip, from memory or from a file. Members are read
// whole, up to a size limit: the sizes written in the archive are never trusted to reserve
// memory, and a member that inflates beyond the limit stops at the limit.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"

struct zip;

namespace quillbox {

class ZipArchive {
  public:
    // `what` names the archive in messages ("firmware container"). The bytes must outlive the
    // archive. Throws ValueError "The {what} is not a valid ZIP archive: {reason}".
    ZipArchive(ByteView data, std::string what);
    // The same for a file; IoError when it cannot be opened.
    ZipArchive(const std::filesystem::path& path, std::string what);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool contains(const std::string& name) const;
    // Every member's name, in the archive's order.
    std::vector<std::string> names() const;

    // The member's bytes. Throws KeyError "The {what} has no file {name}", ValueError "The file
    // {name} in the {what} is larger than {max_size} bytes", or ValueError "Cannot read {name}
    // from the {what}: {reason}" (a damaged member, a wrong CRC).
    Bytes read(const std::string& name, std::uint64_t max_size) const;

  private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    std::unique_ptr<zip, Closer> archive_;
    std::string what_;
};

}  // namespace quillbox
