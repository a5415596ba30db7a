/*
 * Connects to the key simulator's Unix socket, sends raw bytes and hands back newline-terminated
 * lines. read_line keeps any bytes past the last newline in buffer_ between calls, so lines split
 * across recv calls, or packed into one, come out one at a time. Lines carry HID reports, so every
 * copy left in a stack chunk, an erased buffer tail or outgrown storage is wiped. shutdown can
 * wake a reader blocked on another thread.
 */
#include "quillbox/platform/simulator_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "quillbox/errors.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::platform {

namespace {
std::string system_text(int error_number) {
    return std::strerror(error_number);
}

// Wipes what a read put on the stack once it is copied into the line buffer.
struct WipedChunk {
    char* data;
    std::size_t size;
    // Runs on every way out of a loop pass, including the throws and continues after recv, so the
    // stack buffer never keeps received bytes.
    ~WipedChunk() { secure_wipe(data, size); }
};
}  // namespace

UnixStream UnixStream::connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The check leaves room for the terminating NUL that the memcpy below copies along, so a path
    // of sizeof(sun_path) bytes or more is refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        throw ConnectionError("The key simulator's socket path is empty or too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw IoError("Cannot create a socket: " + system_text(errno), errno);
    // The stream owns the descriptor before connect is tried, so a failed connect closes it as the
    // exception unwinds.
    UnixStream stream(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw ConnectionError("Cannot reach the key simulator at " + path + ": " +
                              system_text(errno));
    return stream;
}

UnixStream::~UnixStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left holding -1, so its destructor closes nothing; the buffered part of a line
// moves with the descriptor.
UnixStream::UnixStream(UnixStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
    if (this != &other) {
        // The descriptor held until now is closed first, because this stream takes over the other
        // one.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

void UnixStream::send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, thrown below, instead of a
        // SIGPIPE for the whole process. A short send loops on the rest.
        ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            throw IoError("The key simulator connection failed: " + system_text(errno), errno);
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> UnixStream::read_line(Deadline deadline, int wake_fd,
                                                 std::size_t max_line) {
    while (true) {
        // A line already buffered by an earlier recv is returned without touching the socket.
        auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            // Lines carry HID reports, and so PINs: the bytes that the erase moves away from are
            // wiped, not left in the buffer's spare room.
            const std::size_t old_size = buffer_.size();
            buffer_.erase(0, end + 1);
            // The erase shifted the remaining bytes left, and this wipes the vacated tail. For
            // example, with 30 bytes held and a 9-byte line plus its newline taken, 20 bytes
            // remain and bytes 20 to 29 are cleared.
            secure_wipe(buffer_.data() + buffer_.size(), old_size - buffer_.size());
            return line;
        }
        // This is checked only when no newline is buffered, so it bounds what is held while
        // waiting for one.
        if (buffer_.size() > max_line)
            throw IoError("The key simulator sent an over-long message", EPROTO);
        int timeout_ms = -1;  // no deadline: as long as it takes
        if (deadline) {
            // Rounding up means 0.3 ms left waits 1 ms instead of polling with 0 and spinning. A
            // deadline already past clamps to 0, and the upper bound keeps the value within an
            // int.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
        }
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int ready = ::poll(watched, wake_fd >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw IoError("Waiting for the key simulator failed: " + system_text(errno), errno);
        }
        if (ready == 0) {
            // poll may return just before the deadline. Only a deadline that has truly passed ends
            // the wait; otherwise the loop polls again for the time left.
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                return std::nullopt;
            continue;
        }
        // The wake descriptor takes precedence over pending socket data and is left unread here.
        if (wake_fd >= 0 && (watched[1].revents & POLLIN))
            return std::nullopt;
        char chunk[65536];
        ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
        // This is built before the error checks so that every exit from this pass wipes what recv
        // wrote.
        WipedChunk wiped{chunk, got > 0 ? static_cast<std::size_t>(got) : 0};
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw IoError("The key simulator connection failed: " + system_text(errno), errno);
        }
        if (got == 0)
            throw IoError("The key simulator closed the connection", EPIPE);
        const auto size = static_cast<std::size_t>(got);
        if (buffer_.size() + size > buffer_.capacity()) {
            // Grown by hand, so that the old storage is wiped rather than freed as it is.
            std::string larger;
            // The buffer doubles, or gets exactly enough when one chunk is larger. Capacity 0 with
            // 100 bytes received reserves 100; capacity 100 with 80 held and 40 received reserves
            // 200.
            larger.reserve(std::max(buffer_.capacity() * 2, buffer_.size() + size));
            larger.assign(buffer_.data(), buffer_.size());
            // The old storage is wiped before the swap hands it to `larger`, which frees it at the
            // end of this block.
            secure_wipe(buffer_.data(), buffer_.size());
            buffer_.swap(larger);
        }
        buffer_.append(chunk, size);
    }
}

void UnixStream::shutdown() {
    // SHUT_RDWR makes a recv blocked in read_line on another thread return 0, which read_line
    // reports as a closed connection. The descriptor stays open until the destructor.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace quillbox::platform
