#pragma once
// A connected Unix stream socket that speaks in lines.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::platform {

class UnixStream {
  public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // Adopts a connected socket.
    explicit UnixStream(int fd) : fd_(fd) {}
    // Connects to `path`; throws ConnectionError when nobody listens there.
    static UnixStream connect(const std::string& path);

    ~UnixStream();
    UnixStream(UnixStream&& other) noexcept;
    UnixStream& operator=(UnixStream&& other) noexcept;
    UnixStream(const UnixStream&) = delete;
    UnixStream& operator=(const UnixStream&) = delete;

    // Sends everything; throws IoError when the peer is gone.
    void send(std::string_view data);

    // The next line without its newline. Absent when no whole line came before `deadline`
    // (none: wait as long as it takes) or when `wake_fd` became readable. Throws IoError when the
    // peer closed the connection, on a failure, or for a line longer than `max_line`.
    std::optional<std::string> read_line(Deadline deadline, int wake_fd = -1,
                                         std::size_t max_line = 1 << 20);

    // Ends both directions: a blocked read_line returns with IoError. Safe from another thread.
    void shutdown();
    int fd() const noexcept { return fd_; }

  private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace quillbox::platform
