#pragma once
// Failures of the release download.

#include <filesystem>
#include <string>

#include "quillbox/errors.hpp"

namespace quillbox::updates {

// "Cannot download firmware: {detail}".
class DownloadError : public virtual Error {
  public:
    explicit DownloadError(const std::string& detail) {
        set_message("Cannot download firmware: " + detail);
    }
    DownloadError(const DownloadError& other) : Error(other) { set_message(other.message()); }
};

// A file that a download would have replaced: "File {path} already exists and may not be
// overwritten".
class OverwriteError : public virtual Error {
  public:
    explicit OverwriteError(std::filesystem::path path) : path_(std::move(path)) {
        set_message("File " + path_.string() + " already exists and may not be overwritten");
    }
    OverwriteError(const OverwriteError& other) : Error(other), path_(other.path_) {
        set_message(other.message());
    }
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quillbox::updates
