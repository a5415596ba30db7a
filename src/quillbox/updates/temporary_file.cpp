/*
 * Creates a hidden file beside a download's target, writes to it with retries, syncs and closes
 * it, then gives it its final name by rename or hard link. Until that move succeeds, the
 * destructor closes and unlinks it, so an interrupted download leaves nothing behind. Callers
 * write, then close(), then move_to().
 */
#include "quillbox/updates/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/updates/errors.hpp"

namespace quillbox::updates {

namespace {

[[noreturn]] void cannot_write(const std::filesystem::path& path, int error) {
    throw IoError(fmt::format("Cannot write {}: {}", path.string(), std::strerror(error)), error);
}

}  // namespace

void sync_and_close(int fd, const std::filesystem::path& path) {
    // Both calls always run, so the descriptor is closed even when fsync fails; the fsync error is
    // the one reported when both fail.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0)
        cannot_write(path, synced != 0 ? synced : closed);
}

TemporaryFile::TemporaryFile(const std::filesystem::path& directory, const std::string& name) {
    // For "fw.zip" the pattern is ".fw.zip.XXXXXX", whose six X's mkstemp replaces to make a
    // unique hidden name.
    std::string pattern = (directory / ("." + name + ".XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0)
        throw IoError(
            fmt::format("Cannot create a file in {}: {}", directory.string(), std::strerror(errno)),
            errno);
    path_ = pattern;
    // mkstemp makes the file private; a downloaded firmware file is not a secret.
    ::fchmod(fd_, 0644);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!path_.empty())
        ::unlink(path_.c_str());
}

void TemporaryFile::write(ByteView data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd_, data.data(), data.size());
        // A write interrupted by a signal is retried, a partial write continues with the rest, and
        // one that writes nothing fails as EIO.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            cannot_write(path_, written < 0 ? errno : EIO);
        data = data.subspan(static_cast<std::size_t>(written));
    }
}

void TemporaryFile::close() {
    sync_and_close(std::exchange(fd_, -1), path_);
}

void TemporaryFile::move_to(const std::filesystem::path& target, bool replace) {
    if (replace) {
        std::error_code error;
        std::filesystem::rename(path_, target, error);
        if (error)
            throw IoError(fmt::format("Cannot store {}: {}", target.string(), error.message()),
                          error.value());
    } else {
        // link() refuses an existing target, so a file that appeared meanwhile is never
        // replaced.
        if (::link(path_.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST)
                throw OverwriteError(target);
            throw IoError(fmt::format("Cannot store {}: {}", target.string(), std::strerror(errno)),
                          errno);
        }
        ::unlink(path_.c_str());
    }
    // Clearing the path keeps the destructor away from the stored file; after any failure above it
    // stays set, and the temporary file is removed.
    path_.clear();
}

}  // namespace quillbox::updates
