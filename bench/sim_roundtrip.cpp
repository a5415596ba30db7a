// Round trip of a 7000-byte CTAPHID PING to a virtual key: through the simulator daemon's
// socket (the path every library user takes with QUILLBOX_SIMULATOR), and in-process for
// comparison.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "quillbox/platform/backends.hpp"
#include "sim/core/ctaphid/constants.hpp"
#include "sim/core/ctaphid/packet.hpp"
#include "sim/core/server/server.hpp"
#include "sim/core/simulator.hpp"

namespace {

using namespace quillbox;
namespace ctaphid = sim::ctaphid;

// Sent and echoed back, so each iteration counts 14000 bytes.
constexpr std::size_t PING_SIZE = 7000;

void write_message(platform::HidDevice& device, std::uint32_t cid, std::uint8_t command,
                   const Bytes& payload) {
    for (auto& report : ctaphid::fragment(cid, command, payload)) {
        // Each report gets a leading zero report-id byte before it is written.
        report.insert(report.begin(), 0);  // report id
        device.write(report);
    }
}

Bytes read_message(platform::HidDevice& device, std::uint32_t cid) {
    Bytes payload;
    std::size_t length = 0;
    bool started = false;
    // Reads until the initialization packet has arrived and the payload reaches its length.
    // Reports that do not parse or belong to another channel are skipped, and a continuation
    // packet arriving before the start adds nothing, because the length is still 0.
    while (!started || payload.size() < length) {
        auto report = device.read(std::chrono::seconds(5));
        if (!report)
            throw std::runtime_error("no answer");
        auto packet = ctaphid::parse_packet(*report);
        if (!packet || packet->cid != cid)
            continue;
        if (packet->is_init) {
            started = true;
            length = packet->length;
        }
        // Trims the padding of the last report: with 7000 bytes, only what remains of the length
        // is taken.
        std::size_t take = std::min(packet->data.size(), length - payload.size());
        payload.insert(payload.end(), packet->data.begin(), packet->data.begin() + take);
    }
    return payload;
}

std::uint32_t open_channel(platform::HidDevice& device) {
    Bytes nonce{1, 2, 3, 4, 5, 6, 7, 8};
    write_message(device, ctaphid::BROADCAST_CID, ctaphid::command::INIT, nonce);
    auto answer = read_message(device, ctaphid::BROADCAST_CID);
    // INIT on the broadcast channel; the answer echoes the 8-byte nonce, so the new channel id is
    // the big-endian word at bytes 8 to 11.
    return read_be32(ByteView(answer).subspan(8, 4));
}

void ping_loop(benchmark::State& state, platform::Platform platform) {
    auto found = platform.hid->enumerate(0x20A0, 0x42B2);
    // Uses the first device with these ids; at(0) throws if none is listed.
    auto device = platform.hid->open(found.at(0).path);
    auto cid = open_channel(*device);
    Bytes payload(PING_SIZE, 0xA5);
    for (auto _ : state) {
        write_message(*device, cid, ctaphid::command::PING, payload);
        auto echoed = read_message(*device, cid);
        if (echoed.size() != PING_SIZE)
            state.SkipWithError("short echo");
        benchmark::DoNotOptimize(echoed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PING_SIZE * 2));
}

void BM_PingThroughDaemonSocket(benchmark::State& state) {
    sim::Simulator simulator;
    simulator.add_key();
    // The process id in the socket path keeps concurrent runs apart.
    std::string path = "/tmp/qbsim-bench-" + std::to_string(::getpid()) + ".sock";
    sim::Server server(simulator, path);
    // The server runs on its own thread while this thread pings; stopping it lets run return, so
    // join does not block.
    std::thread serving([&] { server.run(); });
    ping_loop(state, platform::make_simulator_platform(path));
    server.stop();
    serving.join();
}
BENCHMARK(BM_PingThroughDaemonSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PingInProcess(benchmark::State& state) {
    sim::Simulator simulator;
    simulator.add_key();
    // The same loop on the simulator's in-process platform, with no socket in between.
    ping_loop(state, simulator.platform());
}
BENCHMARK(BM_PingInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
