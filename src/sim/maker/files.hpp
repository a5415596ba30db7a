#pragma once
// Writing the files of a maker identity. Private keys are created owner-only (0600) from the
// start, never widened later; every file is written whole or not at all.

#include <filesystem>
#include <string_view>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::maker {

// Writes `data` to `path` readable by the owner only.
void write_private_file(const std::filesystem::path& path, ByteView data);
void write_private_file(const std::filesystem::path& path, std::string_view text);

// Writes `data` to `path` with the usual permissions (0644).
void write_public_file(const std::filesystem::path& path, ByteView data);
void write_public_file(const std::filesystem::path& path, std::string_view text);

// The whole file; IoError when it cannot be read.
Bytes read_file(const std::filesystem::path& path);

}  // namespace quillbox::sim::maker
