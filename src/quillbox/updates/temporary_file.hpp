#pragma once
// A file written beside its target and moved into place once complete, so that a failed or
// stopped download leaves neither a partial file nor a damaged older one.

#include <filesystem>
#include <string>

#include "quillbox/bytes.hpp"

namespace quillbox::updates {

class TemporaryFile {
  public:
    // A new file ".{name}.XXXXXX" in `directory`. IoError when it cannot be created.
    TemporaryFile(const std::filesystem::path& directory, const std::string& name);
    // Removes the file unless it was moved in place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // IoError "Cannot write {path}: {reason}".
    void write(ByteView data);
    // Flushes the file to the disk and closes it (sync_and_close).
    void close();
    // Moves the file to `target`; without `replace` an existing target is kept and the move fails
    // with OverwriteError.
    void move_to(const std::filesystem::path& target, bool replace);

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Flushes the open file `fd` to the disk and closes it; the descriptor is closed whatever
// happens. IoError "Cannot write {path}: {reason}" when either step fails.
void sync_and_close(int fd, const std::filesystem::path& path);

}  // namespace quillbox::updates
