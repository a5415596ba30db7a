/*
 * Creates a uniquely named directory under the system temporary directory on construction and
 * removes it recursively on destruction, ignoring errors. Copying is deleted, so only one object
 * removes the tree. write stores a file in the folder and returns its full path.
 */
#pragma once
// A fresh temporary folder for one test, removed with everything in it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace packaging_test {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillbox-packaging-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so `pattern` holds the created name afterwards.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::string write(const std::string& name, const std::string& text) const {
        // Any subfolder in `name` must already exist.
        std::ofstream(path_ / name, std::ios::binary) << text;
        return (path_ / name).string();
    }

  private:
    std::filesystem::path path_;
};

}  // namespace packaging_test
