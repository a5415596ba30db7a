#pragma once
// The simulator daemon as a user runs it (`quillbox-sim --socket PATH --scenario FILE`), and the
// `quillbox` command line run against it with standard input fed from a text.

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
#include "temp_folder.hpp"

namespace cli_fido2_test {

using cli_test::Result;
using cli_test::slurp;

// A simulator daemon serving the keys of `scenario` for the object's lifetime.
class Daemon {
  public:
    explicit Daemon(const nlohmann::json& scenario)
        : socket_(dir_ / "sim.sock"),
          scenario_(dir_.write("scenario.json", scenario.dump())),
          daemon_(QUILLBOX_SIM, {"--socket", socket_, "--scenario", scenario_}, dir_ / "sim.log") {
        for (int i = 0; i < 500; ++i) {
            try {
                quillbox::platform::SimulatorClient client(socket_);
                client.request({{"op", "hello"}});
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        throw std::runtime_error("quillbox-sim did not start: " + slurp(dir_ / "sim.log"));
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
        return cli_test::run_process(QUILLBOX_CLI, args, {{"QUILLBOX_SIMULATOR", socket_}},
                                     dir_.write("cli.in", input));
    }

  private:
    test_support::TempFolder dir_;
    std::string socket_;
    std::string scenario_;
    cli_test::BackgroundProcess daemon_;
};

}  // namespace cli_fido2_test
