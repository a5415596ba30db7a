/*
 * Sends a grey picture to a separate reader process and collects the QR texts it returns.
 * scan_qr_codes checks the image and builds the request: magic, width, height, then the rows
 * without their stride padding. It starts the reader with one end of a socket pair as its standard
 * input and output. A single poll loop then sends the request and reads the answer until the
 * reader closes its end, checking the stop callback and the deadline on every round. Afterwards it
 * checks the exit status and parses the answer. Descriptor, ReaderProcess and WipedBuffer make any
 * throw close the socket, kill and reap the reader, and wipe the received bytes.
 */
#include "quillbox/util/qr_scan.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quillbox/util/qr_reader.hpp"

// Passed to posix_spawn so that the reader gets this process's environment.
extern char** environ;

namespace quillbox::util {

namespace {

// How often the stop check and the clock are looked at while the reader works.
constexpr int POLL_MS = 20;

// errno is read while the message is built, so each caller must call this right after the step
// that failed.
[[noreturn]] void fail(const std::string& what) {
    throw Error(fmt::format("Cannot read QR codes: {}: {}", what, std::strerror(errno)));
}

// Owns one descriptor; reset sets -1 before closing, so a second reset or the destructor does
// nothing.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

// The reader's process: killed and waited for on every way out unless it ended by itself.
class ReaderProcess {
  public:
    ReaderProcess(const std::filesystem::path& program, int channel,
                  std::chrono::milliseconds time_limit) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The socket carries both directions, so one descriptor serves as the reader's input and
        // its output; the duplicates do not carry the close-on-exec flag of the socket pair.
        posix_spawn_file_actions_adddup2(&actions, channel, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, channel, STDOUT_FILENO);
        // Nothing else of this process is the reader's business.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        // The reader starts with no signals blocked, whatever mask the calling thread has.
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        // Its CPU time is limited too, in case this process dies before it can kill it.
        const std::string seconds = std::to_string(time_limit.count() / 1000 + 2);
        const std::string path = program.string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(seconds.c_str()),
                        nullptr};
        // The path is used as given, with no search of PATH; posix_spawn reports failure through
        // its return value, which is copied into errno for fail.
        const int error = posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            errno = error;
            fail("cannot start " + path);
        }
    }
    // pid_ is positive only until wait() has reaped the process, so a reader that has already been
    // waited for is not killed.
    ~ReaderProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // The exit status once it has ended.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

// A buffer that is wiped when it goes.
struct WipedBuffer {
    explicit WipedBuffer(std::size_t size) : bytes(size) {}
    ~WipedBuffer() { secure_wipe(bytes.data(), bytes.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    Bytes bytes;
};

// Reads a big-endian count, then a length and bytes for each code; for example 00000001 00000003
// "abc" yields one text, "abc". Bytes after the last code are ignored. `at` never exceeds the
// size, so the subtractions cannot wrap.
std::vector<SecureBytes> parse_answer(ByteView data) {
    const auto truncated = [] { return Error("Cannot read QR codes: the reader's answer is cut"); };
    if (data.size() < 4)
        throw truncated();
    const std::uint32_t count = read_be32(data);
    std::size_t at = 4;
    std::vector<SecureBytes> texts;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (data.size() - at < 4)
            throw truncated();
        const std::uint32_t length = read_be32(data.subspan(at));
        at += 4;
        if (data.size() - at < length)
            throw truncated();
        texts.emplace_back(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                 data.begin() + static_cast<std::ptrdiff_t>(at + length)));
        at += length;
    }
    return texts;
}

}  // namespace

// Rounds up to whole seconds: 1500 ms reads as 2 s.
QrScanTimeout::QrScanTimeout(std::chrono::milliseconds limit) {
    set_message(
        fmt::format("Gave up reading the picture after {} s: it holds too many patterns "
                    "that look like parts of QR codes",
                    (limit.count() + 999) / 1000));
}

// /proc/self/exe resolves to the running program, so the search is relative to where it is
// installed, not to the working directory; lexically_normal removes the "..".
std::filesystem::path find_qr_reader() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (const char* up : {"..", "../.."}) {
            const auto candidate =
                program.parent_path() / up / "libexec" / "quillbox" / qr_reader::PROGRAM_NAME;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.lexically_normal();
        }
    }
    throw Error(fmt::format("Cannot read QR codes: the program {} is not installed",
                            qr_reader::PROGRAM_NAME));
}

std::vector<SecureBytes> scan_qr_codes(const GrayImageView& image, const QrScanOptions& options) {
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 ||
        image.row_stride < image.width)
        throw ValueError("The image is empty or its size is inconsistent");
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    // For example, 3840 x 2160 passes and 3841 x 2160 is refused.
    if (width * height > QR_SCAN_MAX_PIXELS)
        throw ValueError(fmt::format("The image of {} x {} pixels is larger than {} pixels", width,
                                     height, QR_SCAN_MAX_PIXELS));

    // Magic and two sizes make the 12 bytes of qr_reader::HEADER_SIZE.
    Bytes request(qr_reader::MAGIC.begin(), qr_reader::MAGIC.end());
    append_be32(request, static_cast<std::uint32_t>(width));
    append_be32(request, static_cast<std::uint32_t>(height));
    request.reserve(request.size() + width * height);
    // Only `width` bytes are copied per row: with a stride of 1000 and a width of 998, the two
    // padding bytes are left out.
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* start = image.pixels + row * static_cast<std::size_t>(image.row_stride);
        request.insert(request.end(), start, start + width);
    }

    const auto program = options.reader ? *options.reader : find_qr_reader();
    int pair[2];
    // Close-on-exec keeps both ends out of any other program this process starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fail("no socket pair");
    Descriptor ours(pair[0]);
    Descriptor theirs(pair[1]);
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    ReaderProcess reader(program, theirs.get(), options.time_limit);
    // The parent's copy of the reader's end must go, or recv would never see the end of the answer
    // and the loop would run until the deadline.
    theirs.reset();

    std::size_t sent = 0;
    // Sized once, so that no copy of the texts is left behind by a reallocation.
    WipedBuffer answer(qr_reader::MAX_ANSWER_SIZE);
    std::size_t received = 0;
    bool ended = false;
    while (!ended) {
        if (options.stop && options.stop())
            throw CancelledError();
        if (std::chrono::steady_clock::now() >= deadline)
            throw QrScanTimeout(options.time_limit);
        // POLLOUT is asked for only while part of the request is unsent; otherwise poll would
        // return at once on every round.
        pollfd watch{ours.get(), static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)),
                     0};
        // An interrupted poll starts a new round, which checks the stop callback and the deadline
        // again.
        if (::poll(&watch, 1, POLL_MS) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if ((watch.revents & POLLOUT) != 0) {
            // Non-blocking, so a large request goes out in parts between checks of the deadline;
            // MSG_NOSIGNAL turns a reader that has exited into an error here instead of a SIGPIPE.
            const ssize_t written = ::send(ours.get(), request.data() + sent, request.size() - sent,
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0)
                sent += static_cast<std::size_t>(written);
            else if (written < 0 && errno != EAGAIN && errno != EINTR)
                fail("the reader stopped listening");
        }
        // Hang-up and error are included so that the reader's exit shows up as a read of 0 or a
        // failed read, which ends the loop.
        if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // The buffer is full and the socket still reports data or its end, so an answer that
            // fills the buffer exactly is refused too.
            if (received == answer.bytes.size())
                throw Error("Cannot read QR codes: the reader's answer is too large");
            const ssize_t count = ::recv(ours.get(), answer.bytes.data() + received,
                                         answer.bytes.size() - received, MSG_DONTWAIT);
            if (count > 0) {
                received += static_cast<std::size_t>(count);
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                ended = true;
            }
        }
    }
    // Reaps the reader and clears its pid, so the destructor sends no kill.
    const int status = reader.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Error("Cannot read QR codes: the reader failed on this picture");
    // Only the received prefix is parsed; the texts are copied into SecureBytes and the buffer is
    // wiped when `answer` goes.
    return parse_answer(ByteView(answer.bytes).first(received));
}

}  // namespace quillbox::util
