// LPC55 firmware updates on the host: reading and checking a 512 kB SB2.1 image, and the host's
// CPU time for sending one through the MCU boot client to a device that costs nothing. The link
// itself takes at least 8.2 s for 512 kB (one 64-byte report per millisecond); the host's share
// should stay under 1 % of that.
//
//     ./build/bench/lpc55_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>

#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/mcuboot.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/images.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/settings.hpp"
#include "sim/maker/lpc55/identity.hpp"
#include "sim/maker/lpc55/sb2_writer.hpp"

namespace {

using namespace quillbox;

// Payload size handed to the image writer; the written image is larger, and its full size is
// reported as the image_bytes counter.
constexpr std::size_t PAYLOAD = 512 * 1024;

// Generated once on first use, so the image and every parse or check below use the same key
// material.
const sim::maker::Lpc55Identity& identity() {
    static const auto instance = sim::maker::Lpc55Identity::generate(4, 0);
    return instance;
}

// Built lazily on first call and then shared by all three benchmarks, so later calls only return
// the cached bytes.
const Bytes& image() {
    static const Bytes instance = [] {
        sim::maker::Sb2ImageOptions options;
        options.version = Version(1, 8, 3);
        options.payload_size = PAYLOAD;
        return sim::maker::write_sb2_image(identity(), options);
    }();
    return instance;
}

void BM_Sb2ParseAndVerify512k(benchmark::State& state) {
    const auto& data = image();
    for (auto _ : state) {
        // Parsing needs the identity's KEK, so it only succeeds on an image written with that same
        // identity.
        auto read = lpc55::BootImageV21::parse(data, identity().kek().view());
        benchmark::DoNotOptimize(read);
    }
    state.counters["image_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_Sb2ParseAndVerify512k)->Unit(benchmark::kMillisecond);

void BM_Lpc55ImageCheck512k(benchmark::State& state) {
    Settings settings;
    settings.sb2_kek = identity().kek().bytes();
    settings.sb2_rkth = identity().rkth();
    // Installs the identity's KEK and rkth as the current settings for the loop, and restores the
    // previous settings when the benchmark returns.
    ScopedSettings scoped(settings);
    for (auto _ : state) {
        auto metadata = cantrel::parse_firmware_image_lpc55(image());
        if (!metadata.signed_by_quillbox)
            state.SkipWithError("not the maker's image");
        benchmark::DoNotOptimize(metadata);
    }
}
BENCHMARK(BM_Lpc55ImageCheck512k)->Unit(benchmark::kMillisecond);

// A ROM that answers at once and costs nothing: max packet size 56, every image accepted.
class FreeRom final : public platform::HidBackend {
  public:
    // Ignores the vendor and product filter and always reports one device with fixed ids; its path
    // is not checked by open.
    std::vector<platform::HidDeviceInfo> enumerate(std::uint16_t, std::uint16_t) override {
        platform::HidDeviceInfo info;
        info.path = "bench";
        info.vendor_id = 0x20A0;
        info.product_id = 0x42DD;
        info.product_string = "Quillbox 3 Bootloader (LPC55)";
        return {info};
    }
    std::unique_ptr<platform::HidDevice> open(const std::string&) override {
        // Each open makes a fresh Device, so its counters and reply queue start empty for every
        // client the transfer benchmark creates.
        return std::make_unique<Device>();
    }

  private:
    class Device final : public platform::HidDevice {
      public:
        // Replies are queued during the write itself, so the client's next read finds them without
        // waiting.
        std::size_t write(ByteView report) override {
            take(report);
            return report.size();
        }

      private:
        void take(ByteView report) {
            // Report id 2 carries data: everything after the 4-byte header counts. The final
            // response is queued only when the count exactly reaches the announced size.
            if (report[0] == 2) {
                received_ += report.size() - 4;
                if (received_ == expected_)
                    answer({0xA0, 0, 0, 2, 0, 0, 0, 0, 8, 0, 0, 0});
                return;
            }
            // Otherwise this is a command packet; byte 4, the first after the header, is its tag.
            switch (report[4]) {
                case 0x07:  // GetProperty: 56
                    answer({0xA7, 0, 0, 2, 0, 0, 0, 0, 56, 0, 0, 0});
                    break;
                case 0x08:  // ReceiveSBFile
                    // Little-endian byte count from bytes 8 to 11: for example 00 00 08 00 gives
                    // 0x80000, 524288 bytes.
                    expected_ = static_cast<std::size_t>(report[8] | report[9] << 8 |
                                                         report[10] << 16 | report[11] << 24);
                    received_ = 0;
                    answer({0xA0, 0, 0, 2, 0, 0, 0, 0, 8, 0, 0, 0});
                    break;
                default:
                    // Any other command gets a success response that echoes its tag at byte 8.
                    answer({0xA0, 0, 0, 2, 0, 0, 0, 0, report[4], 0, 0, 0});
            }
        }

      public:
        // The timeout is ignored: with nothing queued, this returns empty at once instead of
        // blocking.
        std::optional<Bytes> read(std::chrono::milliseconds) override {
            if (replies_.empty())
                return std::nullopt;
            Bytes report = std::move(replies_.front());
            replies_.pop_front();
            return report;
        }

      private:
        void answer(Bytes packet) {
            // Report id 3, and the packet length in byte 2 as one byte, which is enough for these
            // 12-byte packets.
            Bytes report{3, 0, static_cast<std::uint8_t>(packet.size()), 0};
            report.insert(report.end(), packet.begin(), packet.end());
            replies_.push_back(std::move(report));
        }
        std::deque<Bytes> replies_;
        std::size_t expected_ = 0;
        std::size_t received_ = 0;
    };
};

// Whole transfers as the application runs them: every frame logged at DEBUG to the run's log
// file. CPU time of the process, not wall time: the client pauses 100 ms once per image.
void BM_McuBootTransfer512k(benchmark::State& state) {
    auto log_folder = std::filesystem::temp_directory_path() / "lpc55-bench-log";
    std::filesystem::create_directories(log_folder);
    std::optional<logging::LoggingScope> log;
    // Argument 1 turns on the run's log file; argument 0 measures the transfer without one.
    if (state.range(0) != 0)
        log.emplace(false, log_folder);
    platform::Platform free_rom;
    free_rom.hid = std::make_shared<FreeRom>();
    // The platform carries only the HID backend, so the client's USB device is opened on FreeRom.
    platform::ScopedPlatform scoped(free_rom);
    auto info = free_rom.hid->enumerate(0, 0).front();
    for (auto _ : state) {
        // A new client per iteration, so every transfer includes opening and the initial exchange
        // with a fresh Device.
        lpc55::McuBoot client(std::make_unique<lpc55::MbootUSBInterface>(
            std::make_unique<lpc55::UsbDevice>(info)));
        client.open();
        std::uint64_t last = 0;
        // The last progress value must equal the image size, so a transfer that stops early is
        // flagged even when it reports success.
        bool ok = client.receive_sb_file(image(), [&](std::uint64_t done, std::uint64_t) {
            last = done;
        });
        if (!ok || last != image().size())
            state.SkipWithError("transfer failed");
        client.close();
    }
    // The logging scope ends before the folder is removed.
    log.reset();
    std::filesystem::remove_all(log_folder);
}
// Runs twice, as log_file:0 and log_file:1.
BENCHMARK(BM_McuBootTransfer512k)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("log_file")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
