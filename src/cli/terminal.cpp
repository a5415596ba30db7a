#include "cli/terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

constexpr int INPUT = STDIN_FILENO;

// Far beyond any PIN or password; a line this long is a mistake (a file piped in by error).
constexpr std::size_t MAX_SECRET_LENGTH = 4096;

// The signals that end or suspend a process from the terminal or the system. While the echo is
// off they first give the terminal its settings back.
constexpr int GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// What a signal handler needs; only one secret is read at a time.
volatile std::sig_atomic_t echo_off = 0;
termios saved_settings{};
termios quiet_settings{};

// Puts the terminal back, lets the signal take its ordinary course (end or suspend the process),
// and, when the process is continued after a suspension, silences the terminal again.
void restore_and_deliver(int signal) {
    const int saved_errno = errno;
    if (echo_off)
        tcsetattr(INPUT, TCSANOW, &saved_settings);
    struct sigaction ordinary {};
    ordinary.sa_handler = SIG_DFL;
    sigemptyset(&ordinary.sa_mask);
    struct sigaction ours {};
    sigaction(signal, &ordinary, &ours);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // delivered here: the process ends or stops
    sigaction(signal, &ours, nullptr);
    if (echo_off)
        tcsetattr(INPUT, TCSANOW, &quiet_settings);
    errno = saved_errno;
}

// Echo off on the terminal of standard input for the life of the object, whichever way it ends.
class QuietTerminal {
  public:
    QuietTerminal() {
        if (tcgetattr(INPUT, &saved_settings) != 0)
            throw IoError(
                fmt::format("Cannot read the terminal settings: {}", std::strerror(errno)), errno);
        quiet_settings = saved_settings;
        quiet_settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        // The Enter key still moves to the next line.
        quiet_settings.c_lflag |= ECHONL | ICANON;
        for (std::size_t i = 0; i < std::size(GUARDED_SIGNALS); ++i) {
            struct sigaction guard {};
            guard.sa_handler = restore_and_deliver;
            sigemptyset(&guard.sa_mask);
            guard.sa_flags = SA_RESTART;
            sigaction(GUARDED_SIGNALS[i], nullptr, &previous_[i]);
            // A signal the process ignores (nohup) stays ignored.
            if (previous_[i].sa_handler != SIG_IGN)
                sigaction(GUARDED_SIGNALS[i], &guard, nullptr);
        }
        echo_off = 1;
        if (tcsetattr(INPUT, TCSAFLUSH, &quiet_settings) != 0) {
            const int error = errno;
            restore();
            throw IoError(
                fmt::format("Cannot turn the terminal echo off: {}", std::strerror(error)), error);
        }
    }
    ~QuietTerminal() { restore(); }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

  private:
    void restore() {
        tcsetattr(INPUT, TCSANOW, &saved_settings);
        echo_off = 0;
        for (std::size_t i = 0; i < std::size(GUARDED_SIGNALS); ++i)
            sigaction(GUARDED_SIGNALS[i], &previous_[i], nullptr);
    }

    struct sigaction previous_[std::size(GUARDED_SIGNALS)]{};
};

// One line of standard input, byte by byte so that nothing beyond it is consumed (a script may
// give several secrets, one per line) and no copy of it stays in a stream buffer.
SecureBytes read_line(std::string_view what) {
    Bytes line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(INPUT, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            secure_wipe(line.data(), line.size());
            throw IoError(fmt::format("Cannot read the {}: {}", what, std::strerror(error)), error);
        }
        if (n == 0)
            break;
        if (c == '\n')
            break;
        if (line.size() == MAX_SECRET_LENGTH) {
            secure_wipe(line.data(), line.size());
            throw Error(fmt::format("The {} is too long", what));
        }
        // Grown by hand so that no reallocation leaves a copy behind.
        if (line.size() == line.capacity()) {
            Bytes larger;
            larger.reserve(std::max<std::size_t>(64, line.capacity() * 2));
            larger.assign(line.begin(), line.end());
            secure_wipe(line.data(), line.size());
            line.swap(larger);
        }
        line.push_back(static_cast<std::uint8_t>(c));
    }
    if (!line.empty() && line.back() == '\r') {
        line.back() = 0;
        line.pop_back();
    }
    SecureBytes secret(std::move(line));
    // An empty answer, like the end of the input, means the user gave none.
    if (secret.empty())
        throw Error(fmt::format("No {} given", what));
    return secret;
}

// Closes a descriptor on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

}  // namespace

SecureBytes read_secret_file(const std::string& path, std::string_view what) {
    // Not blocking: a FIFO given by mistake must be refused, not waited on.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        const int error = errno;
        throw IoError(
            fmt::format("Cannot open the {} file {}: {}", what, path, std::strerror(error)), error);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        const int error = errno;
        throw IoError(
            fmt::format("Cannot read the {} file {}: {}", what, path, std::strerror(error)), error);
    }
    if (!S_ISREG(status.st_mode))
        throw Error(fmt::format("The {} file {} is not a regular file", what, path));
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw Error(
            fmt::format("The {} file {} is open to other users; make it readable by its owner only "
                        "(chmod 600 {})",
                        what, path, path));

    // One read into a buffer of fixed size, so that no reallocation leaves a copy behind.
    Bytes content(MAX_SECRET_LENGTH + 1);
    std::size_t length = 0;
    while (length < content.size()) {
        const ssize_t n = ::read(file.get(), content.data() + length, content.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            secure_wipe(content.data(), content.size());
            throw IoError(
                fmt::format("Cannot read the {} file {}: {}", what, path, std::strerror(error)),
                error);
        }
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    SecureBytes guard(std::move(content));  // wipes the whole buffer on every way out
    if (length > MAX_SECRET_LENGTH)
        throw Error(fmt::format("The {} file {} is too long", what, path));
    std::size_t end = length;
    if (end > 0 && guard.bytes()[end - 1] == '\n')
        --end;
    if (end > 0 && guard.bytes()[end - 1] == '\r')
        --end;
    const auto text = guard.text().substr(0, end);
    if (text.find('\n') != std::string_view::npos)
        throw Error(fmt::format("The {} file {} must hold the {} on one line", what, path, what));
    if (text.empty())
        throw Error(fmt::format("The {} file {} is empty", what, path));
    return SecureBytes(text);
}

bool input_is_terminal() {
    return isatty(INPUT) == 1;
}

SecureBytes read_secret(std::string_view prompt, std::string_view what,
                        std::ostream& prompt_stream) {
    if (!input_is_terminal())
        return read_line(what);
    QuietTerminal quiet;
    prompt_stream << prompt << std::flush;
    return read_line(what);
}

SecureBytes read_new_secret(std::string_view prompt, std::string_view repeat_prompt,
                            std::string_view what, std::ostream& prompt_stream) {
    SecureBytes first = read_secret(prompt, what, prompt_stream);
    if (!input_is_terminal())
        return first;
    SecureBytes second = read_secret(repeat_prompt, what, prompt_stream);
    if (first != second)
        throw Error(fmt::format("The two entries of the {} differ", what));
    return first;
}

}  // namespace quillbox::cli
