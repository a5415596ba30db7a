// Secrets typed on a terminal: no echo while they are typed, and the terminal gets its echo back
// however the read ends, also when the user interrupts or suspends it. A pseudo-terminal plays
// the user's terminal for a child process that reads one secret.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "cli/terminal.hpp"
#include "quillbox/errors.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int CHILD_READ_CORRECTLY = 0;
constexpr int CHILD_READ_WRONGLY = 3;
constexpr int CHILD_FAILED = 4;

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // The terminal of a user: line editing and echo.
        termios settings{};
        ASSERT_EQ(tcgetattr(slave_, &settings), 0);
        ASSERT_TRUE(settings.c_lflag & ECHO);
        ASSERT_TRUE(settings.c_lflag & ICANON);
    }

    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // A child in a process group of its own (so that a suspension stops only it) reads one
    // secret from the terminal and tells by its exit status whether it got `expected`.
    void start_reader(const std::string& expected) {
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            setpgid(0, 0);
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDERR_FILENO);
            int status = CHILD_FAILED;
            try {
                const auto secret = quillbox::cli::read_secret("PIN: ", "PIN", std::cerr);
                status = secret.text() == expected ? CHILD_READ_CORRECTLY : CHILD_READ_WRONGLY;
            } catch (const std::exception&) {
            }
            _exit(status);
        }
    }

    // What the terminal shows, until `wanted` appears (or 5 s pass).
    std::string screen_until(const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (screen_.find(wanted) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0) {
                char buffer[256];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0)
                    screen_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return screen_;
    }

    bool echo_on() const {
        termios settings{};
        tcgetattr(slave_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

    // Waits until the echo is `on` (the child changes it on its own time).
    bool wait_for_echo(bool on) const {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (echo_on() != on && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return echo_on() == on;
    }

    void type(const std::string& text) const {
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    int wait_child(int options = 0) {
        int status = 0;
        EXPECT_EQ(waitpid(child_, &status, options), child_);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            child_ = -1;
        return status;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t child_ = -1;
    std::string screen_;
};

TEST_F(TerminalTest, TypedSecretIsNotEchoedAndTheEchoComesBack) {
    start_reader("s3cret pin");
    EXPECT_NE(screen_until("PIN: ").find("PIN: "), std::string::npos);
    EXPECT_TRUE(wait_for_echo(false));
    type("s3cret pin\n");
    const int status = wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), CHILD_READ_CORRECTLY);
    EXPECT_TRUE(echo_on());
    // The line end is shown so that the next output starts on a new line; the secret is not.
    const std::string shown = screen_until("\n");
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_NE(shown.find('\n'), std::string::npos) << shown;
}

TEST_F(TerminalTest, EndOfInputOnTheTerminalGivesNoSecretAndRestoresTheEcho) {
    start_reader("unused");
    screen_until("PIN: ");
    EXPECT_TRUE(wait_for_echo(false));
    type("\x04");  // Ctrl-D on an empty line
    const int status = wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), CHILD_FAILED);
    EXPECT_TRUE(echo_on());
}

TEST_F(TerminalTest, InterruptionsEndTheReadWithTheEchoRestored) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        start_reader("unused");
        screen_until("PIN: ");
        ASSERT_TRUE(wait_for_echo(false));
        kill(child_, signal);
        const int status = wait_child();
        ASSERT_TRUE(WIFSIGNALED(status));
        // The process still ends by the signal, as the user or the system meant.
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(echo_on());
        screen_.clear();
    }
}

TEST_F(TerminalTest, ASuspendedReadShowsEchoAndHidesItAgainWhenContinued) {
    start_reader("after pause");
    screen_until("PIN: ");
    ASSERT_TRUE(wait_for_echo(false));
    kill(child_, SIGTSTP);
    const int stopped = wait_child(WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    EXPECT_TRUE(echo_on()) << "the shell gets its terminal back as it was";
    kill(child_, SIGCONT);
    EXPECT_TRUE(wait_for_echo(false));
    type("after pause\n");
    const int status = wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), CHILD_READ_CORRECTLY);
    EXPECT_TRUE(echo_on());
}

}  // namespace
