// nRF52 firmware transfer and package check, 400 kB:
// - the host's CPU time for the DFU transfer against a far end that costs nothing (an in-memory
//   port answering from precomputed checksums), and against the simulator's bootloader over a
//   real terminal (the host thread's CPU time only; the bootloader runs on its own thread). At
//   the full-speed USB bulk limit (64-byte packets, 19 a millisecond, about 1.2 MB/s) the bytes
//   need 0.33 s; the goal is under 5 % of that, 17 ms;
// - reading and verifying a 400 kB DFU package with a model's two keys (goal under 20 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <map>

#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport_serial.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/util/crc32.hpp"
#include "sim/core/bus/inprocess_serial.hpp"
#include "sim/core/nrf52/serial_dfu_port.hpp"
#include "sim/maker/nrf52/dfu_package_writer.hpp"

namespace {

using namespace quillbox;
namespace maker = quillbox::sim::maker::nrf52;

constexpr std::size_t FIRMWARE_SIZE = 400 * 1000;
constexpr std::uint32_t OBJECT_SIZE = 4096;
constexpr const char* PORT = "/dev/bench0";

const maker::SigningKeys& keys() {
    static const auto generated = maker::SigningKeys::generate();
    return generated;
}

const Bytes& package() {
    static const auto made = maker::make_dfu_package(
        keys(), {.model = Model::QB3, .version = Version(1, 3, 0), .firmware_size = FIRMWARE_SIZE});
    return made;
}

const cantrel::nrf52::Image& image() {
    static const auto read = cantrel::nrf52::Image::parse(package(), {});
    return read;
}

// A bootloader that costs next to nothing: it tells frames apart by their code byte, counts the
// firmware bytes of write messages without decoding them and answers checksums from a table
// made beforehand.
class CheapBootloader : public platform::SerialPort {
  public:
    CheapBootloader() {
        // The host asks for a checksum at the end of each object: offsets that are multiples
        // of the 64 bytes per write message, or the end.
        auto table = [](ByteView data) {
            std::map<std::uint32_t, std::uint32_t> crcs;
            std::uint32_t crc = 0;
            for (std::size_t at = 0; at < data.size(); at += 64) {
                auto slice = data.subspan(at, std::min<std::size_t>(64, data.size() - at));
                crc = util::crc32(slice, crc);
                crcs[static_cast<std::uint32_t>(at + slice.size())] = crc;
            }
            return crcs;
        };
        crc_at_ = table(image().firmware_dat);
        firmware_crc_ = table(image().firmware_bin);
    }

    void write(ByteView frame) override {
        switch (frame[0]) {
            case 0x08: {
                auto escapes = std::count(frame.begin() + 1, frame.end() - 1, std::uint8_t(0xDB));
                offset_ += static_cast<std::uint32_t>(frame.size() - 2 - escapes);
                return;
            }
            case 0x09:
                answer({0x60, 0x09, 0x01, frame[1]});
                return;
            case 0x07:
                answer({0x60, 0x07, 0x01, 131, 0});
                return;
            case 0x06:
                data_ = frame[1] == 2;
                offset_ = 0;
                answer(with_le32({0x60, 0x06, 0x01}, {data_ ? OBJECT_SIZE : 512u, 0, 0}));
                return;
            case 0x03: {
                auto crc = data_ ? firmware_crc_.at(offset_) : crc_at_.at(offset_);
                answer(with_le32({0x60, 0x03, 0x01}, {offset_, crc}));
                return;
            }
            default:
                answer({0x60, frame[0], 0x01});
                return;
        }
    }

    Bytes read(std::size_t) override { return std::exchange(pending_, {}); }
    void close() override {}

  private:
    static Bytes with_le32(Bytes head, std::initializer_list<std::uint32_t> values) {
        for (auto v : values)
            for (int i = 0; i < 4; ++i)
                head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return head;
    }
    void answer(const Bytes& message) {
        auto framed = cantrel::nrf52::Slip::encode(message);
        pending_.insert(pending_.end(), framed.begin(), framed.end());
    }

    std::map<std::uint32_t, std::uint32_t> crc_at_;
    std::map<std::uint32_t, std::uint32_t> firmware_crc_;
    std::uint32_t offset_ = 0;
    bool data_ = false;
    Bytes pending_;
};

class CheapBackend : public platform::SerialBackend {
  public:
    std::vector<platform::SerialPortInfo> list_ports() override {
        return {{PORT, 0x20A0, 0x42E8, "01"}};
    }
    std::unique_ptr<platform::SerialPort> open(const std::string&,
                                               const platform::SerialPortSettings&) override {
        return std::make_unique<CheapBootloader>();
    }
};

void BM_TransferHostCpu(benchmark::State& state) {
    platform::ScopedPlatform scope(
        platform::Platform{nullptr, {}, std::make_shared<CheapBackend>()});
    cantrel::nrf52::DfuTransportSerial transport(PORT);
    transport.open();
    for (auto _ : state) {
        transport.send_init_packet(image().firmware_dat);
        transport.send_firmware(image().firmware_bin);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FIRMWARE_SIZE));
}
BENCHMARK(BM_TransferHostCpu)->Unit(benchmark::kMillisecond);

void BM_TransferOverTerminal(benchmark::State& state) {
    auto bus = std::make_shared<sim::SerialBus>();
    platform::ScopedPlatform scope(
        platform::Platform{nullptr, {}, sim::make_inprocess_serial_backend(bus)});
    for (auto _ : state) {
        state.PauseTiming();
        auto target =
            std::make_shared<sim::nrf52::DfuTarget>(sim::nrf52::DfuOptions{}, Version(1, 0, 0));
        sim::nrf52::SerialDfuPort port(
            {"", 0x20A0, 0x42E8, "01"}, target, [](auto, auto&) {}, logging::Logger("bench"));
        bus->attach(port.info());
        cantrel::nrf52::DfuTransportSerial transport(port.info().port);
        transport.open();
        state.ResumeTiming();
        transport.send_init_packet(image().firmware_dat);
        transport.send_firmware(image().firmware_bin);
        state.PauseTiming();
        transport.close();
        bus->detach(port.info().port);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FIRMWARE_SIZE));
}
BENCHMARK(BM_TransferOverTerminal)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadAndVerifyPackage(benchmark::State& state) {
    std::vector<SignatureKey> listed;
    for (const auto& key : keys().listed(Model::QB3))
        listed.push_back({key.name, key.official, key.der});
    for (auto _ : state) {
        auto metadata = cantrel::parse_firmware_image_nrf52(package(), listed);
        if (!metadata.signed_by_quillbox)
            state.SkipWithError("not verified");
        benchmark::DoNotOptimize(metadata);
    }
}
BENCHMARK(BM_ReadAndVerifyPackage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
