/*
 * Serves an in-process Simulator through sim::Server on a background thread at a fresh /tmp socket
 * path. Tests reach it either with raw JSON requests through control(), each on a new connection,
 * or through a Platform built on the socket. Because stop() does nothing when there is no server,
 * a test may stop early, replace path_, server_ and thread_, and leave the last stop to TearDown.
 */
#pragma once
// A simulator served over a real Unix socket on a thread of the test, and clients for it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/simulator_client.hpp"
#include "sim/core/server/server.hpp"
#include "sim/core/simulator.hpp"

namespace sim_test {

inline std::string fresh_socket_path() {
    static std::atomic<int> counter{0};
    // The process id and a per-process counter keep paths distinct across test processes and
    // across calls, for example /tmp/qbsim-test-4242-0.sock.
    return "/tmp/qbsim-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
           ".sock";
}

class DaemonFixture : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    void start() {
        path_ = fresh_socket_path();
        server_ = std::make_unique<quillbox::sim::Server>(simulator_, path_);
        thread_ = std::thread([this] { server_->run(); });
    }
    void stop() {
        if (!server_)
            return;
        server_->stop();
        thread_.join();
        server_.reset();
    }

    nlohmann::json control(nlohmann::json request) {
        quillbox::platform::SimulatorClient client(path_);
        return client.request(std::move(request));
    }

    quillbox::platform::Platform remote() {
        return quillbox::platform::make_simulator_platform(path_);
    }

    quillbox::sim::Simulator simulator_;
    std::string path_;
    std::unique_ptr<quillbox::sim::Server> server_;
    // A std::thread that is still joinable when destroyed terminates the program, so stop() must
    // have joined it before the fixture goes.
    std::thread thread_;
};

}  // namespace sim_test
