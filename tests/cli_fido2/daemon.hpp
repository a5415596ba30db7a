#pragma once
// The simulator daemon as a user runs it (`quillbox-sim --socket PATH --scenario FILE`), and the
// `quillbox` command line run against it with standard input fed from a text.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_process.hpp"
#include "quillbox/platform/simulator_client.hpp"

extern char** environ;

namespace cli_fido2_test {

using cli_test::Result;
using cli_test::slurp;

// A file in a fresh temporary directory, removed with the directory.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillbox-cli-fido2-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

  private:
    std::filesystem::path path_;
};

inline pid_t spawn(const std::vector<std::string>& args, const std::string& in_file,
                   const std::string& out_file, const std::string& err_file,
                   const std::map<std::string, std::string>& env) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (!env.contains(text.substr(0, text.find('='))))
            environment.push_back(text);
    }
    for (const auto& [name, value] : env)
        environment.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A simulator daemon serving the keys of `scenario` for the object's lifetime.
class Daemon {
  public:
    explicit Daemon(const nlohmann::json& scenario)
        : socket_(dir_.file("sim.sock")), scenario_(dir_.write("scenario.json", scenario.dump())) {
        pid_ = spawn({QUILLBOX_SIM, "--socket", socket_, "--scenario", scenario_},
                     dir_.write("no-input", ""), dir_.file("sim.out"), dir_.file("sim.err"), {});
        if (pid_ < 0)
            throw std::runtime_error("cannot start quillbox-sim");
        for (int i = 0; i < 500; ++i) {
            try {
                quillbox::platform::SimulatorClient client(socket_);
                client.request({{"op", "hello"}});
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        throw std::runtime_error("quillbox-sim did not start: " + slurp(dir_.file("sim.err")));
    }
    ~Daemon() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    const std::string& socket() const { return socket_; }

    // A control request ("power_up", "plug"...) for the key `key`.
    nlohmann::json control(const std::string& op, const std::string& key,
                           nlohmann::json arguments = nlohmann::json::object()) {
        quillbox::platform::SimulatorClient client(socket_);
        arguments["op"] = op;
        arguments["key"] = key;
        return client.request(std::move(arguments));
    }

    // Runs `quillbox` against this daemon with `input` as its standard input.
    Result quillbox(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv{QUILLBOX_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string in = dir_.write("cli.in", input);
        pid_t pid = spawn(argv, in, dir_.file("cli.out"), dir_.file("cli.err"),
                          {{"QUILLBOX_SIMULATOR", socket_}});
        Result result;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = slurp(dir_.file("cli.out"));
        result.err = slurp(dir_.file("cli.err"));
        return result;
    }

  private:
    TempDir dir_;
    std::string socket_;
    std::string scenario_;
    pid_t pid_ = -1;
};

}  // namespace cli_fido2_test
