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

// Makes the socket's folder when it is missing (only the last level), for its owner alone.
// Returns the folder when it was made here.
std::string make_private_folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            return {};
        const int error = errno;
        throw IoError("Cannot make the folder " + folder + ": " + std::strerror(error), error);
    }
    // The umask may have taken bits that were not there to take; nothing is added back.
    ::chmod(folder.c_str(), 0700);
    return folder;
}

}  // namespace

UnixListener::UnixListener(std::string path) : path_(std::move(path)) {
    auto address = address_of(path_);
    made_folder_ = make_private_folder(path_);
    try {
        clear_stale_socket(path_);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw IoError("Cannot create a socket: " + std::string(std::strerror(errno)), errno);
        // Linux gives the socket file the mode of the socket, less the umask: set before bind,
        // the file is never open to others, not even for a moment. The chmod after bind makes
        // sure on systems that take the mode from elsewhere.
        bool bound = false;
        if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0 ||
            !(bound =
                  ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) ||
            ::chmod(path_.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd_, 64) != 0) {
            const int error = errno;
            ::close(fd_);
            if (bound)
                ::unlink(path_.c_str());
            throw IoError("Cannot listen at " + path_ + ": " + std::strerror(error), error);
        }
    } catch (...) {
        if (!made_folder_.empty())
            ::rmdir(made_folder_.c_str());
        throw;
    }
}

UnixListener::~UnixListener() {
    ::close(fd_);
    ::unlink(path_.c_str());
    if (!made_folder_.empty())
        ::rmdir(made_folder_.c_str());
}

std::optional<platform::UnixStream> UnixListener::accept() {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return std::nullopt;
    return platform::UnixStream(client);
}

}  // namespace quillbox::sim
