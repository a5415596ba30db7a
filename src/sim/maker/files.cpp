/*
 * Writes maker files with fixed permissions so that each write lands whole or not at all, and
 * reads a file back whole. Every writer goes through write_with_mode, which creates a sibling
 * "<path>.tmp" exclusively with the requested mode, writes every byte, and renames it over the
 * target. Readers therefore see either the old file or the complete new one. The text overloads
 * only reinterpret the string's characters as bytes.
 */
#include "sim/maker/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::sim::maker {

namespace {

void write_with_mode(const std::filesystem::path& path, ByteView data, mode_t mode) {
    const auto temporary = path.string() + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw IoError(fmt::format("Cannot create {}: {}", temporary, std::strerror(errno)), errno);
    ::fchmod(fd, mode);
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes at `done`; a zero or negative
    // result stops it and removes the temporary.
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw IoError(fmt::format("Cannot write {}: {}", temporary, std::strerror(error)),
                          error);
        }
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
    // The temporary sits beside the target so that rename replaces it in one step.
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        throw IoError(fmt::format("Cannot write {}: {}", path.string(), std::strerror(errno)),
                      errno);
}

ByteView view(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

void write_private_file(const std::filesystem::path& path, ByteView data) {
    write_with_mode(path, data, 0600);
}

void write_private_file(const std::filesystem::path& path, std::string_view text) {
    write_with_mode(path, view(text), 0600);
}

void write_public_file(const std::filesystem::path& path, ByteView data) {
    write_with_mode(path, data, 0644);
}

void write_public_file(const std::filesystem::path& path, std::string_view text) {
    write_with_mode(path, view(text), 0644);
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw IoError(fmt::format("Cannot read {}", path.string()));
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quillbox::sim::maker
