#pragma once
// A simulator daemon on a temporary socket with the keys of a scenario, and the companion run
// against it as a separate process, with its standard input taken from a file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_process.hpp"

namespace secrets_daemon {

using cli_test::Result;

class DaemonTest : public ::testing::Test {
  protected:
    // Starts the daemon with these keys (scenario members) and waits until it answers.
    void start(const nlohmann::json& keys) {
        static int started = 0;
        const std::string base =
            std::filesystem::temp_directory_path() /
            ("qb-secrets-" + std::to_string(::getpid()) + "-" + std::to_string(++started));
        socket_ = base + ".sock";
        scenario_ = base + ".json";
        log_ = base + ".log";
        input_ = base + ".input";
        std::ofstream(scenario_) << nlohmann::json{{"keys", keys}}.dump();
        daemon_ = std::make_unique<cli_test::BackgroundProcess>(
            QUILLBOX_SIM, std::vector<std::string>{"--socket", socket_, "--scenario", scenario_},
            log_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(socket_) && ctl({"list"}).status == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the simulator daemon did not start:\n" << cli_test::slurp(log_);
    }

    void TearDown() override {
        daemon_.reset();
        for (const auto& file : {scenario_, log_, input_})
            std::remove(file.c_str());
    }

    // `quillbox ARGS` against the daemon, with `input` as its standard input.
    Result quillbox(const std::vector<std::string>& args, const std::string& input = "") {
        std::ofstream(input_, std::ios::trunc) << input;
        return cli_test::run_process(QUILLBOX_CLI, args, {{"QUILLBOX_SIMULATOR", socket_}}, input_);
    }

    // Runs and expects success; the standard output.
    std::string ok(const std::vector<std::string>& args, const std::string& input = "") {
        Result result = quillbox(args, input);
        EXPECT_EQ(result.status, 0) << "quillbox failed: " << result.err;
        return result.out;
    }

    // `quillbox-sim ctl --socket S ARGS`.
    Result ctl(const std::vector<std::string>& args) {
        std::vector<std::string> full = {"ctl", "--socket", socket_};
        full.insert(full.end(), args.begin(), args.end());
        return cli_test::run_process(QUILLBOX_SIM, full);
    }

  private:
    std::string socket_;
    std::string scenario_;
    std::string log_;
    std::string input_;
    std::unique_ptr<cli_test::BackgroundProcess> daemon_;
};

}  // namespace secrets_daemon
