// Secrets app requests to a virtual key served over the simulator daemon's socket, the way the
// companion and the application reach it with QUILLBOX_SIMULATOR: listing 100 credentials and
// computing one TOTP code, on an open key and with the opening each command does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "sim/core/server/server.hpp"
#include "sim/core/simulator.hpp"

namespace {

using namespace quillbox;

constexpr std::size_t CREDENTIALS = 100;
const Bytes TOTP_NAME = to_bytes("credential-042");

// A daemon with one Quillbox 3 holding 100 TOTP credentials, and this process's platform
// pointed at its socket.
class DaemonWithKey {
  public:
    DaemonWithKey() : path_(fmt::format("/tmp/qbsim-secrets-bench-{}.sock", ::getpid())) {
        nlohmann::json credentials = nlohmann::json::array();
        for (std::size_t i = 0; i < CREDENTIALS; ++i)
            credentials.push_back({{"name", fmt::format("credential-{:03}", i)},
                                   {"kind", "TOTP"},
                                   {"secret", "3132333435363738393031323334353637383930"}});
        sim::KeyDescription description;
        description.secrets = {{"max_credentials", CREDENTIALS}, {"credentials", credentials}};
        simulator_.add_key(description);
        server_ = std::make_unique<sim::Server>(simulator_, path_);
        serving_ = std::thread([this] { server_->run(); });
        scoped_.emplace(platform::make_simulator_platform(path_));
        auto found = platform::current().hid->enumerate(0x20A0, 0x42B2);
        if (found.empty())
            throw std::runtime_error("the daemon shows no key");
        key_path_ = found.front().path;
    }
    ~DaemonWithKey() {
        scoped_.reset();
        server_->stop();
        serving_.join();
    }
    DaemonWithKey(const DaemonWithKey&) = delete;
    DaemonWithKey& operator=(const DaemonWithKey&) = delete;

    std::unique_ptr<qb3::QB3> open() const {
        auto key = qb3::QB3::open(key_path_);
        if (!key)
            throw std::runtime_error("the key did not open");
        return key;
    }

  private:
    sim::Simulator simulator_;
    std::string path_;
    std::unique_ptr<sim::Server> server_;
    std::thread serving_;
    std::optional<platform::ScopedPlatform> scoped_;
    std::string key_path_;
};

void quiet(const std::string&) {}

void check_list(benchmark::State& state, const std::vector<qb3::ListItem>& items) {
    if (items.size() != CREDENTIALS)
        state.SkipWithError("incomplete list");
}

// A fresh client each time, so that its SELECT is part of the listing, as in every command.
void BM_List100Credentials(benchmark::State& state) {
    DaemonWithKey daemon;
    auto key = daemon.open();
    for (auto _ : state) {
        qb3::SecretsApp app(*key, quiet);
        check_list(state, app.list_with_properties());
    }
}
BENCHMARK(BM_List100Credentials)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TotpCode(benchmark::State& state) {
    DaemonWithKey daemon;
    auto key = daemon.open();
    qb3::SecretsApp app(*key, quiet);
    std::uint64_t step = 55555555;
    for (auto _ : state)
        benchmark::DoNotOptimize(app.calculate(TOTP_NAME, ++step));
}
BENCHMARK(BM_TotpCode)->Unit(benchmark::kMillisecond)->UseRealTime();

// What `quillbox secrets list` and `quillbox secrets code` do after start-up: open the key
// (CTAPHID INIT and the admin status), then list; the code needs the list to learn the kind.
void BM_OpenAndList100Credentials(benchmark::State& state) {
    DaemonWithKey daemon;
    for (auto _ : state) {
        auto key = daemon.open();
        qb3::SecretsApp app(*key, quiet);
        check_list(state, app.list_with_properties());
    }
}
BENCHMARK(BM_OpenAndList100Credentials)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenListAndTotpCode(benchmark::State& state) {
    DaemonWithKey daemon;
    std::uint64_t step = 55555555;
    for (auto _ : state) {
        auto key = daemon.open();
        qb3::SecretsApp app(*key, quiet);
        check_list(state, app.list_with_properties());
        benchmark::DoNotOptimize(app.calculate(TOTP_NAME, ++step));
    }
}
BENCHMARK(BM_OpenListAndTotpCode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
