// Secrets read by the command line: lines of a pipe for scripts, and a terminal whose echo is off
// while the PIN is typed and back on afterwards, also when the read fails or a signal ends the
// program.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "cli/secret_input.hpp"
#include "quillbox/errors.hpp"

namespace {

using quillbox::cli::SecretInput;

struct Pipe {
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close(read_end);
        if (write_end >= 0)
            close(write_end);
    }
    void write_all(const std::string& text) {
        ASSERT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void end() {
        close(write_end);
        write_end = -1;
    }
    int read_end = -1;
    int write_end = -1;
};

std::string failure_of(SecretInput& input, std::string_view what) {
    try {
        input.read(what);
    } catch (const quillbox::Error& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(SecretInput, ReadsOneLinePerSecretFromAPipeWithoutPrompting) {
    Pipe pipe;
    pipe.write_all("1234\r\n\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\n\n" + std::string(257, 'x') + "\n");
    pipe.end();
    std::ostringstream prompts;
    SecretInput input(pipe.read_end, prompts);
    EXPECT_FALSE(input.interactive());
    EXPECT_EQ(input.read("current FIDO2 PIN").text(), "1234");
    EXPECT_EQ(input.read("new FIDO2 PIN").text(), "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f");
    EXPECT_EQ(input.read("new FIDO2 PIN").text(), "");  // an empty line is an empty secret
    EXPECT_EQ(failure_of(input, "new FIDO2 PIN"), "The new FIDO2 PIN is too long");
    EXPECT_TRUE(prompts.str().empty());
}

TEST(SecretInput, TakesALastLineWithoutNewlineAndReportsTheEndOfInput) {
    Pipe pipe;
    pipe.write_all("4711");
    pipe.end();
    std::ostringstream prompts;
    SecretInput input(pipe.read_end, prompts);
    EXPECT_EQ(input.read("new FIDO2 PIN").text(), "4711");
    EXPECT_EQ(failure_of(input, "new FIDO2 PIN"), "No new FIDO2 PIN given");
}

// A pseudo-terminal: the test types on the master side, the reader reads the slave side.
class Terminal : public testing::Test {
  protected:
    Terminal() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
    }
    ~Terminal() override {
        close(master);
        close(slave);
    }

    bool echo_on() const {
        termios settings{};
        tcgetattr(slave, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

    // Waits until the reader has switched echo off, so that nothing typed is flushed away.
    bool wait_for_echo_off() const {
        for (int i = 0; i < 500; ++i) {
            if (!echo_on())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void type(const std::string& text) const {
        ASSERT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Everything the terminal showed so far.
    std::string screen() const {
        std::string shown;
        int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char buffer[256];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<std::size_t>(n));
        fcntl(master, F_SETFL, flags);
        return shown;
    }

    int master = -1;
    int slave = -1;
};

TEST_F(Terminal, PromptsAndKeepsThePinOffTheScreen) {
    std::ostringstream prompts;
    SecretInput input(slave, prompts);
    ASSERT_TRUE(input.interactive());
    ASSERT_TRUE(echo_on());
    auto secret = std::async(std::launch::async, [&] { return input.read("new FIDO2 PIN"); });
    ASSERT_TRUE(wait_for_echo_off());
    type("2468\n");
    EXPECT_EQ(secret.get().text(), "2468");
    EXPECT_EQ(prompts.str(), "New FIDO2 PIN: ");
    EXPECT_EQ(screen().find("2468"), std::string::npos);
    EXPECT_TRUE(echo_on());
}

TEST_F(Terminal, RestoresTheEchoWhenTheInputEnds) {
    std::ostringstream prompts;
    SecretInput input(slave, prompts);
    auto failure = std::async(std::launch::async, [&] { return failure_of(input, "PIN"); });
    ASSERT_TRUE(wait_for_echo_off());
    type("\x04");  // end of input (Ctrl-D) before any character
    EXPECT_EQ(failure.get(), "No PIN given");
    EXPECT_TRUE(echo_on());
}

// Interrupt and terminate end the program as before, but not before the echo is back.
TEST_F(Terminal, RestoresTheEchoWhenASignalEndsTheProgram) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::ostringstream prompts;
            SecretInput input(slave, prompts);
            input.read("PIN");
            _exit(0);
        }
        ASSERT_TRUE(wait_for_echo_off());
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(echo_on());
    }
}

}  // namespace
