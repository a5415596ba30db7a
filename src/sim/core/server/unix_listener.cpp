#include "sim/core/server/unix_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quillbox/errors.hpp"

namespace quillbox::sim {

namespace {

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        throw ValueError("The socket path is empty or too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Removes a socket file that nobody listens on any more; refuses to touch anything else.
void clear_stale_socket(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return;
    if (!S_ISSOCK(status.st_mode))
        throw ValueError(path + " exists and is not a socket");
    try {
        platform::UnixStream::connect(path);
    } catch (const ConnectionError&) {
        ::unlink(path.c_str());
        return;
    }
    throw ValueError("Another key simulator is listening at " + path);
}

}  // namespace

UnixListener::UnixListener(std::string path) : path_(std::move(path)) {
    auto address = address_of(path_);
    clear_stale_socket(path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw IoError("Cannot create a socket: " + std::string(std::strerror(errno)), errno);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 64) != 0) {
        int error = errno;
        ::close(fd_);
        throw IoError("Cannot listen at " + path_ + ": " + std::strerror(error), error);
    }
}

UnixListener::~UnixListener() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::optional<platform::UnixStream> UnixListener::accept() {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return std::nullopt;
    return platform::UnixStream(client);
}

}  // namespace quillbox::sim
