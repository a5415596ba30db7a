/*
 * Reads one secret line from a file descriptor, moving the bytes into SecureBytes. When the
 * descriptor is a terminal, read() prints a prompt and holds an EchoOff for the read so the typed
 * secret is not shown. EchoOff saves the terminal settings into file-scope state that the signal
 * handler shares, and installs that handler for four terminating signals. On destruction it puts
 * back both the settings and the previous handlers. Since the state is a single global slot, only
 * one EchoOff may be alive at a time.
 */
#include "cli/secret_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::cli {

namespace {

// Signals whose default action would end the process with the terminal's echo still off.
constexpr std::array TERMINATING_SIGNALS = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What a signal handler needs to put the terminal back; only one secret is read at a time.
volatile std::sig_atomic_t echo_off_fd = -1;
// Written by the EchoOff constructor before any handler is installed, so the handler never
// restores settings that were not yet read.
struct termios saved_settings;

// Restores the terminal only while echo_off_fd is set, then goes back to the default action and
// raises the signal again, so the process ends with the status that signal would have given.
extern "C" void restore_terminal_and_reraise(int signal_number) {
    if (echo_off_fd >= 0)
        tcsetattr(echo_off_fd, TCSAFLUSH, &saved_settings);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Switches echo off for its lifetime and puts the terminal back as it found it.
class EchoOff {
  public:
    explicit EchoOff(int fd) {
        if (tcgetattr(fd, &saved_settings) != 0)
            throw IoError(fmt::format("Cannot read the terminal's settings: {}", strerror(errno)),
                          errno);
        struct termios quiet = saved_settings;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key's newline, so whatever is printed next starts on a
        // fresh line.
        quiet.c_lflag |= ECHONL;
        struct sigaction action = {};
        action.sa_handler = restore_terminal_and_reraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < TERMINATING_SIGNALS.size(); ++i)
            sigaction(TERMINATING_SIGNALS[i], &action, &previous_[i]);
        // Set before echo is switched off, so a signal arriving right after tcsetattr already
        // finds the descriptor to restore.
        echo_off_fd = fd;
        // A constructor that throws runs no destructor, so restore() is called here to put back
        // the handlers already installed.
        if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            int error = errno;
            restore();
            throw IoError(fmt::format("Cannot switch the terminal's echo off: {}", strerror(error)),
                          error);
        }
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    void restore() noexcept {
        if (echo_off_fd >= 0)
            tcsetattr(echo_off_fd, TCSAFLUSH, &saved_settings);
        // Cleared before the old handlers return, so a late signal no longer touches the terminal.
        echo_off_fd = -1;
        for (std::size_t i = 0; i < TERMINATING_SIGNALS.size(); ++i)
            sigaction(TERMINATING_SIGNALS[i], &previous_[i], nullptr);
    }

    std::array<struct sigaction, TERMINATING_SIGNALS.size()> previous_{};
};

std::string capitalised(std::string_view text) {
    std::string out(text);
    if (!out.empty())
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

}  // namespace

SecretInput::SecretInput(int fd, std::ostream& prompts)
    : fd_(fd), prompts_(prompts), interactive_(isatty(fd) == 1) {}

SecureBytes SecretInput::read(std::string_view what) {
    if (!interactive_)
        return read_line(what);
    // The prompt is flushed before echo goes off; it is only shown on a terminal, so piped input
    // prints nothing.
    prompts_ << capitalised(what) << ": " << std::flush;
    EchoOff quiet(fd_);
    return read_line(what);
}

SecureBytes SecretInput::read_line(std::string_view what) {
    Bytes line;
    // Reserved once so that no copy of a partial secret is left behind by a reallocation.
    line.reserve(MAX_SECRET_BYTES + 1);
    SecureBytes secret;
    bool ended = false;
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(fd_, &byte, 1);
        // A read interrupted by a signal that was handled and returned is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            // Even on failure the partial bytes are moved into a SecureBytes before throwing, as
            // on every other way out.
            secret = SecureBytes(std::move(line));
            throw IoError(fmt::format("Cannot read the {}: {}", what, strerror(error)), error);
        }
        // Input that ends without a newline still gives its bytes; ended is true only when a
        // newline was read.
        if (n == 0 || byte == '\n') {
            ended = n == 1;
            break;
        }
        // A 256-byte line followed by a newline is accepted; a 257th byte before the newline
        // throws.
        if (line.size() == MAX_SECRET_BYTES) {
            secret = SecureBytes(std::move(line));
            throw Error(fmt::format("The {} is too long", what));
        }
        line.push_back(byte);
    }
    // Strips a Windows line ending: "1234\r\n" yields "1234".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Only input that ends before any byte is refused; an empty line ("\n" or "\r\n") returns an
    // empty secret.
    bool empty_input = line.empty() && !ended;
    secret = SecureBytes(std::move(line));
    if (empty_input)
        throw Error(fmt::format("No {} given", what));
    return secret;
}

}  // namespace quillbox::cli
