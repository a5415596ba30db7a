/*
 * Starts a program of the build with posix_spawn and sends both its standard output and its
 * standard error into one file, which output() reads back. wait() polls for the child's exit until
 * a deadline. The destructor kills and reaps any child whose end wait() never saw, so a test that
 * fails early leaves no process behind. binary() builds the full path that a Process needs,
 * because argv[0] is used directly as the program path and PATH is not searched.
 */
#pragma once
// Runs a program of the build as a child process, with its output captured to a file.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sim_test {

class Process {
  public:
    explicit Process(std::vector<std::string> arguments, std::string output_file = "/dev/null")
        : output_(std::move(output_file)) {
        // The pointers refer into arguments, which outlives the spawn call. The list must end with
        // a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opens the output file as descriptor 1, truncated and with owner-only permissions, then
        // copies it onto descriptor 2 so that stderr lands in the same file.
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // When the spawn fails, pid_ is set to -1, which the destructor skips.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const noexcept { return pid_; }

    // The exit status, or -1 when the process did not end in time (or was killed by a signal).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG makes waitpid return at once, so the loop checks every 10ms instead of
            // blocking past the deadline. An end by signal maps to -1.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string output_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

inline std::string binary(const std::string& name) {
    return std::string(QUILLBOX_BINARY_DIR) + "/src/sim/" + name;
}

}  // namespace sim_test
