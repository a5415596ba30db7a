// Firmware releases: reading and checking a 1 MB container, and downloading from the local
// release service over HTTPS on loopback.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>

#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/updates/repository.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/release.hpp"
#include "sim/maker/variants.hpp"
#include "sim/release_service/release_service.hpp"
#include "sim/release_service/release_store.hpp"

namespace {

using namespace quillbox;

// Fixed seed 42: the same size always yields the same bytes, each byte being the low 8 bits of one
// 32-bit draw.
Bytes random_bytes(std::size_t size) {
    std::mt19937 generator(42);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A maker folder with a running release service, for the whole program.
struct Service {
    Service() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillbox-bench-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place in the pattern's buffer, so dir names the directory
        // it created.
        dir = mkdtemp(pattern.data());
        sim::maker::init(dir);
        service = std::make_unique<sim::ReleaseService>(dir);
        sim::maker::set_service_port(dir, service->port());
        // Settings are loaded only after the service's port has been recorded in the folder.
        settings =
            std::make_unique<ScopedSettings>(Settings::from_file((dir / "settings.json").string()));
    }
    ~Service() {
        // Teardown runs in reverse: the settings scope ends, then the service stops, then the
        // folder is deleted.
        settings.reset();
        service.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::unique_ptr<sim::ReleaseService> service;
    std::unique_ptr<ScopedSettings> settings;
};

Service& service() {
    // Constructed on first call and destroyed at program exit; both benchmarks share one folder
    // and service.
    static Service instance;
    return instance;
}

// Random images do not deflate, so the container is as large as its images.
sim::maker::ImageWriter random_writer() {
    return {{}, [](const sim::maker::ImageRequest& request) { return random_bytes(request.size); }};
}

void parse_container(benchmark::State& state) {
    sim::maker::ScopedImageWriter lpc55(Variant::LPC55, random_writer());
    sim::maker::ScopedImageWriter nrf52(Variant::NRF52, random_writer());
    sim::maker::FirmwareReleaseOptions options;
    options.tag = "v1.8.3";
    options.image_size = 512 * 1024;
    // The container is built before the loop, so only parsing is timed.
    const Bytes container = sim::maker::build_firmware_container(service().dir, options);
    for (auto _ : state) {
        auto parsed = cantrel::FirmwareContainer::parse(container, Model::QB3);
        benchmark::DoNotOptimize(parsed.images);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * container.size()));
    state.counters["container_bytes"] = static_cast<double>(container.size());
}
BENCHMARK(parse_container)->Unit(benchmark::kMillisecond);

void download(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // The size is part of the tag, so each argument publishes its own release: for example 1 << 20
    // gives v1.0.1048576.
    const std::string tag = "v1.0." + std::to_string(size);
    sim::ReleaseStore(service().dir)
        .publish({"Quillbox", "bench", tag, {}, {}}, {{"asset.bin", random_bytes(size)}});
    const auto asset =
        updates::Repository("Quillbox", "bench").get_release(tag).require_asset("asset");
    for (auto _ : state) {
        // Each iteration reads the asset again through the service.
        auto bytes = asset.read();
        if (bytes.size() != size)
            state.SkipWithError("short download");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// 1 KiB, 1 MiB and 16 MiB; real time, because most of a download is spent waiting rather than on
// the CPU.
BENCHMARK(download)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
