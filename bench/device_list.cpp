// The device layer over the simulator daemon's socket: listing eight virtual keys (each opened,
// given a channel and asked for its status), and large CTAPHID messages to one key.
//
// Starts its own daemon (QUILLBOX_SIM_BINARY, or quillbox-sim of the same build tree) unless
// QUILLBOX_SIMULATOR names the socket of a running one that serves at least one Quillbox 3.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "quillbox/cantrel/devices.hpp"
#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/platform/backends.hpp"
#include "quillbox/qb3/device.hpp"

extern char** environ;

namespace {

using namespace quillbox;

constexpr int KEYS = 8;

std::string scenario() {
    std::string keys;
    for (int i = 0; i < KEYS; ++i) {
        bool qb3 = i % 2 == 0;
        keys += std::string(i == 0 ? "" : ",") + R"({"id": "key)" + std::to_string(i) +
                R"(", "model": ")" + (qb3 ? "QB3" : "QBPK") + R"(", "variant": ")" +
                (qb3 ? "LPC55" : "NRF52") + R"("})";
    }
    return R"({"keys": [)" + keys + "]}";
}

std::string daemon_binary() {
    if (const char* binary = std::getenv("QUILLBOX_SIM_BINARY"))
        return binary;
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "src" / "sim" / "quillbox-sim").string();
}

// A daemon serving eight keys for the run, stopped at its end.
class Daemon {
  public:
    Daemon() {
        char pattern[] = "/tmp/quillbox-bench-XXXXXX";
        directory_ = mkdtemp(pattern);
        socket_ = directory_ + "/sim.sock";
        std::ofstream(directory_ + "/scenario.json") << scenario();
        std::string binary = daemon_binary();
        std::vector<std::string> args{binary, "--socket", socket_, "--scenario",
                                      directory_ + "/scenario.json"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + binary);
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Daemon() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::filesystem::remove_all(directory_);
    }
    const std::string& socket() const { return socket_; }

  private:
    std::string directory_;
    std::string socket_;
    pid_t pid_ = -1;
};

// The platform over the daemon's socket, retried while the daemon starts listening.
platform::Platform connect(const std::string& socket) {
    for (int i = 0;; ++i) {
        try {
            auto platform = platform::make_simulator_platform(socket);
            platform.hid->enumerate(0, 0);
            return platform;
        } catch (const std::exception&) {
            if (i == 500)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void BM_ListEightKeys(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        auto keys = cantrel::list();
        found = keys.size();
        benchmark::DoNotOptimize(keys);
    }
    state.counters["keys"] = static_cast<double>(found);
}
BENCHMARK(BM_ListEightKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::string first_qb3_path() {
    auto keys = qb3::QB3::list();
    if (keys.empty())
        throw std::runtime_error("no Quillbox 3 behind the socket");
    return keys.front()->path();
}

// A 7000-byte request to a vendor command (the secrets app, which refuses it with a status word).
void BM_VendorMessage7000(benchmark::State& state) {
    auto key = qb3::QB3::open(first_qb3_path());
    Bytes request(7000, 0xA5);
    for (auto _ : state)
        benchmark::DoNotOptimize(key->call_app(cantrel::App::SECRETS, std::nullopt, request));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 7000);
}
BENCHMARK(BM_VendorMessage7000)->Unit(benchmark::kMillisecond);

// 7000 bytes out and the same 7000 bytes back (CTAPHID PING): the transport both ways.
void BM_Ping7000(benchmark::State& state) {
    auto connection = ctaphid::Connection::open(first_qb3_path());
    Bytes request(7000, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(connection->call(ctaphid::command::PING, request));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 14000);
}
BENCHMARK(BM_Ping7000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<Daemon> daemon;
    std::string socket;
    if (const char* running = std::getenv("QUILLBOX_SIMULATOR");
        running != nullptr && *running != '\0') {
        socket = running;
    } else {
        daemon = std::make_unique<Daemon>();
        socket = daemon->socket();
    }
    platform::ScopedPlatform scope(connect(socket));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
