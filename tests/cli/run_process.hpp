#pragma once
// Runs a program to its end and collects its exit status and both output streams.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cli_test {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// This process's environment with `env`'s entries added or replaced (an empty value removes).
inline std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (!env.contains(name))
            environment.push_back(text);
    }
    for (const auto& [name, value] : env)
        if (!value.empty())
            environment.push_back(name + "=" + value);
    return environment;
}

// Runs `program` with `args`; `env` entries are added to (or replace those of) this process's
// environment, and an empty value removes the variable. With `input_file` the program reads its
// standard input from that file; with `output_file` its standard output goes there (and `out`
// stays empty).
inline Result run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input_file = "", const std::string& output_file = "") {
    // The captures live in the test's own temporary folder (TMPDIR), never in a fixed place.
    std::string out_path =
        (std::filesystem::temp_directory_path() / "quillbox-cli-out-XXXXXX").string();
    std::string err_path =
        (std::filesystem::temp_directory_path() / "quillbox-cli-err-XXXXXX").string();
    char* out_name = out_path.data();
    char* err_name = err_path.data();
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);

    std::vector<std::string> environment = environment_with(env);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input_file.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
    if (output_file.empty())
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = 0;
    Result result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    result.out = slurp(out_name);
    result.err = slurp(err_name);
    std::remove(out_name);
    std::remove(err_name);
    return result;
}

// A program that runs in the background until the object goes: then it gets SIGTERM and is
// waited for. Its output goes to `log`.
class BackgroundProcess {
  public:
    // `env` as for run_process; standard input is empty.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::string& log, const std::map<std::string, std::string>& env = {}) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment = environment_with(env);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        // Every signal has its ordinary action in the program, also those the test runner was
        // started to ignore (a shell ignores SIGINT for the commands it runs in the background).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) !=
            0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
    }
    ~BackgroundProcess() { stop(); }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running() const {
        if (pid_ <= 0)
            return false;
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    // Waits until the program's output holds `text`, or it ends, or `patience` is over; true when
    // the text came.
    static bool log_shows(const std::string& log, const std::string& text,
                          std::chrono::milliseconds patience = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < end) {
            if (slurp(log).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Sends `signal` to the program (SIGINT: what Ctrl-C sends).
    void send(int signal) const {
        if (pid_ > 0)
            kill(pid_, signal);
    }

    // Waits for the program to end by itself and returns its exit status (128 + the signal when
    // a signal ended it).
    int wait() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace cli_test
