// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/seed-*) and the trust
// anchors of the images among them (fuzz/seed_anchors.hpp), from a fresh test maker identity and
// from conversations between the library's clients and the simulator's keys. Run once when a
// target or a format changes:  build/fuzz/fuzz_make_seeds fuzz
// The seeds are small on purpose; the fuzzers grow the corpora themselves.

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "admin_operations.hpp"
#include "fuzz_key.hpp"
#include "quillbox/cantrel/admin_app.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/mcuboot.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport_serial.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/slip.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "quillbox/ctaphid/connection.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/platform/simulator_protocol.hpp"
#include "quillbox/qb3/device.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/util/zip_reader.hpp"
#include "sim/core/admin/admin_applet.hpp"
#include "sim/core/key/scenario.hpp"
#include "sim/core/lpc55_rom/lpc55_rom.hpp"
#include "sim/core/nrf52/dfu_target.hpp"
#include "sim/core/secrets/secrets_applet.hpp"
#include "sim/core/server/request_handler.hpp"
#include "sim/maker/identity.hpp"
#include "sim/maker/lpc55/identity.hpp"
#include "sim/maker/lpc55/sb2_writer.hpp"
#include "sim/maker/nrf52/dfu_package_writer.hpp"
#include "sim/maker/nrf52/signing_keys.hpp"
#include "sim/maker/release.hpp"
#include "sim/maker/variants.hpp"

namespace {

using namespace quillbox;
namespace fs = std::filesystem;
using nlohmann::json;

// Set by main from its argument before any seed is written; write_seed and write_anchors build
// every output path under it.
fs::path out_dir;

// Creates corpus/<target> if needed and writes the bytes to "seed-<name>" in binary mode,
// replacing any earlier seed of that name. The temporary stream is closed, and so flushed, at the
// end of the statement.
void write_seed(const std::string& target, const std::string& name, ByteView bytes) {
    auto folder = out_dir / "corpus" / target;
    fs::create_directories(folder);
    std::ofstream(folder / ("seed-" + name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Reinterprets the characters as bytes and adds no terminator, so text seeds hold exactly the
// string's contents.
void write_seed(const std::string& target, const std::string& name, std::string_view text) {
    write_seed(target, name,
               ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A seed in the targets' input format (fuzz_input.hpp).
struct Seed {
    Bytes bytes;
    // Appends one byte; fuzz targets read it with Input::byte or Input::flag.
    void byte(std::uint8_t b) { bytes.push_back(b); }
    // Writes the high byte first; for example, 1000 = 0x03E8 becomes 0x03, 0xE8.
    void u16(std::uint16_t v) {
        byte(static_cast<std::uint8_t>(v >> 8));
        byte(static_cast<std::uint8_t>(v));
    }
    // Writes a two-byte length and then the data, which is how Input::chunk expects it. Callers
    // keep data under 65536 bytes, because the cast keeps only the low 16 bits of the size.
    void chunk(ByteView data) {
        u16(static_cast<std::uint16_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // Appends data with no length prefix, for parts a target reads to the end or frames itself.
    void raw(ByteView data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
};

// --- images, containers, packages ------------------------------------------------------------

// The test maker's signing identities for both image formats, made once per run.
struct Identities {
    // Both identities are generated fresh for each Identities object, so every run gets new keys.
    // The seeds and seed_anchors.hpp therefore belong together and must be regenerated together.
    sim::maker::Lpc55Identity lpc55 = sim::maker::Lpc55Identity::generate(2, 0);
    sim::maker::nrf52::SigningKeys nrf52 = sim::maker::nrf52::SigningKeys::generate();

    // Builds an SB2 image of version 1.8.2 with the given payload size, signed by lpc55. A
    // non-None fault produces a deliberately damaged image.
    Bytes sb2(std::size_t payload, sim::maker::Sb2Fault fault = sim::maker::Sb2Fault::None) const {
        sim::maker::Sb2ImageOptions options;
        options.version = Version(1, 8, 2);
        options.payload_size = payload;
        options.fault = fault;
        return sim::maker::write_sb2_image(lpc55, options);
    }
    // Builds a version 1.8.2 DFU package for the model with the given firmware size. An Unlisted
    // signer also gets the Unsigned package fault, so that package carries no signature.
    Bytes package(Model model, std::size_t size,
                  sim::maker::nrf52::Signer signer = sim::maker::nrf52::Signer::Official) const {
        sim::maker::nrf52::DfuPackageContents contents;
        contents.model = model;
        contents.version = Version(1, 8, 2);
        contents.firmware_size = size;
        contents.signer = signer;
        if (signer == sim::maker::nrf52::Signer::Unlisted)
            contents.fault = sim::maker::nrf52::PackageFault::Unsigned;
        return sim::maker::nrf52::make_dfu_package(nrf52, contents);
    }
    // The trust anchors of both, in settings form.
    json settings() const {
        // Starts from the LPC55 settings and adds the nRF52 key list, giving the same shape that
        // write_anchors stores and that main parses into Settings.
        auto anchors = sim::maker::lpc55_settings(lpc55);
        anchors["nrf52_signature_keys"] = nrf52.settings_json();
        return anchors;
    }
};

// A container's members in the input format of container_members_fuzz.cpp: manifest.json, then
// each image with a flag telling whether sha256sums leaves it out.
Bytes container_members(ByteView container) {
    // manifest.json must exist, since value() throws otherwise. A missing sha256sums becomes empty
    // text, so every image is then flagged as left out.
    util::ZipReader zip(container);
    auto manifest = zip.read("manifest.json").value();
    auto checksums = zip.read("sha256sums").value_or(Bytes());
    const std::string listed(checksums.begin(), checksums.end());
    Seed seed;
    seed.chunk(manifest);
    // Each entry under the manifest's images key names a member: its name and contents are written
    // as chunks, followed by the flag byte.
    for (const auto& [variant, member] :
         json::parse(manifest.begin(), manifest.end())["images"].items()) {
        const std::string name = member.get<std::string>();
        seed.chunk(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
        seed.chunk(zip.read(name).value());
        // Looks for the sha256sum line layout of two spaces, the name and a newline. For example,
        // "…  fw.zip\n" in the checksum file gives 0 for fw.zip, and its absence gives 1.
        seed.byte(listed.find("  " + name + "\n") == std::string::npos ? 1 : 0);
    }
    return seed.bytes;
}

// Writes the SB2, DFU package, manifest, init packet and container seeds, all signed by ids. maker
// is the folder set up by sim::maker::init in main.
void image_seeds(const fs::path& maker, const Identities& ids) {
    using sim::maker::Sb2Fault;
    write_seed("sb2", "qb3", ids.sb2(512));
    // One damaged 300-byte image per listed fault, each seed named after its fault.
    for (auto fault : {Sb2Fault::BadHmac, Sb2Fault::Unsigned, Sb2Fault::Truncated})
        write_seed("sb2", std::string(sim::maker::to_string(fault)), ids.sb2(300, fault));

    auto package = ids.package(Model::QB3, 600);
    auto unsigned_package = ids.package(Model::QBPK, 200, sim::maker::nrf52::Signer::Unlisted);
    // Each package is written whole, and again in the member target's layout: manifest.json and
    // firmware.dat as chunks, then firmware.bin raw up to the end.
    for (const auto& [name, bytes] :
         {std::pair{"qb3", package}, {"qbpk-unsigned", unsigned_package}}) {
        write_seed("dfu_package", name, bytes);
        util::ZipReader members(bytes);
        Seed seed;
        seed.chunk(members.read("manifest.json").value());
        seed.chunk(members.read("firmware.dat").value());
        seed.raw(members.read("firmware.bin").value());
        write_seed("dfu_package_members", name, seed.bytes);
    }
    util::ZipReader zip(package);
    write_seed("dfu_manifest", "qb3", *zip.read("manifest.json"));
    // The firmware.dat of each parsed package, one signed and one unsigned, becomes an init packet
    // seed.
    write_seed("init_packet", "signed", cantrel::nrf52::Image::parse(package, {}).firmware_dat);
    write_seed("init_packet", "unsigned",
               cantrel::nrf52::Image::parse(unsigned_package, {}).firmware_dat);

    // Containers of both models, their images written by the identities above.
    sim::maker::ScopedImageWriter lpc55(Variant::LPC55,
                                        {{}, [&ids](const sim::maker::ImageRequest& request) {
                                             sim::maker::Sb2ImageOptions options;
                                             options.version = request.version;
                                             options.payload_size = request.size;
                                             return sim::maker::write_sb2_image(ids.lpc55, options);
                                         }});
    sim::maker::ScopedImageWriter nrf52(
        Variant::NRF52, {{}, [&ids](const sim::maker::ImageRequest& request) {
                             sim::maker::nrf52::DfuPackageContents contents;
                             contents.model = request.model;
                             contents.version = request.version;
                             contents.firmware_size = request.size;
                             return sim::maker::nrf52::make_dfu_package(ids.nrf52, contents);
                         }});
    // These options are changed between the container_seed calls, so the order matters: the qbpk
    // container drops sdk and sets quilltool, and the third container keeps all of that and adds
    // break_check.
    sim::maker::FirmwareReleaseOptions options;
    options.model = Model::QB3;
    options.tag = "v1.8.2";
    options.image_size = 400;
    options.sdk = "v0.1.0";
    // Captures options by reference, so each call builds from the options as they stand at that
    // moment.
    auto container_seed = [&](const std::string& name) {
        auto container = sim::maker::build_firmware_container(maker, options);
        write_seed("container", name, container);
        write_seed("container_members", name, container_members(container));
    };
    container_seed("qb3");
    options.model = Model::QBPK;
    options.sdk.reset();
    options.quilltool = "v0.4.50";
    container_seed("qbpk");
    options.break_check = "missing-checksum";
    container_seed("missing-checksum");
}

// --- the LPC55 ROM and its host ------------------------------------------------------------------

class RomHost : public sim::Lpc55Rom::Host {
  public:
    // A fixed 16-byte UUID: 1, 2, 3, then thirteen zero bytes.
    std::optional<std::array<std::uint8_t, 16>> rom_uuid() const override {
        return std::array<std::uint8_t, 16>{1, 2, 3};
    }
    void rom_firmware_erased() override {}
    void rom_firmware_installed(const Version&) override {}
    void rom_reset() override {}
    void rom_link_lost() override {}
};

// The MCU boot client's device, wired to an in-process ROM; records both directions.
class RomWire : public lpc55::DeviceBase {
  public:
    // Holds references only, including a reference to the ROM pointer, so rom, answers and both
    // seeds must outlive the wire.
    RomWire(sim::Lpc55Rom*& rom, std::deque<Bytes>& answers, Seed& to_rom, Seed& to_host)
        : rom_(rom), answers_(answers), to_rom_(to_rom), to_host_(to_host) {}
    bool is_opened() const override { return opened_; }
    void open() override { opened_ = true; }
    void close() override { opened_ = false; }
    // Returns the oldest report the ROM has queued and records it as a chunk in to_host. With
    // nothing queued, it throws SPSDKTimeoutError, which the client sees as a timeout. Size and
    // timeout arguments are ignored.
    Bytes read(std::size_t, std::uint32_t) override {
        if (answers_.empty())
            throw SPSDKTimeoutError();
        auto report = std::move(answers_.front());
        answers_.pop_front();
        to_host_.chunk(report);
        return report;
    }
    // Records a 0 byte and the data as a chunk, then hands the data to the ROM right away. The
    // ROM's callback queues its answers in answers_, so a read that follows the write finds them.
    void write(ByteView data, std::uint32_t) override {
        to_rom_.byte(0);
        to_rom_.chunk(data);
        rom_->receive(data);
    }
    // A fixed timeout; set_timeout ignores its argument.
    std::uint32_t timeout() const override { return 2000; }
    void set_timeout(std::uint32_t) override {}
    std::string to_string() const override { return "seed"; }

  private:
    sim::Lpc55Rom*& rom_;
    std::deque<Bytes>& answers_;
    Seed& to_rom_;
    Seed& to_host_;
    bool opened_ = false;
};

// Records one session in each direction: what the ROM receives goes to the sim_lpc55_rom seed, and
// what the client reads goes to the mboot seed.
void rom_seeds(const Identities& ids, const Settings& anchors) {
    auto image = ids.sb2(200);
    sim::Lpc55RomOptions options;
    // The KEK and RKTH come from the settings built from ids, so the ROM can open the image signed
    // by ids.lpc55.
    options.kek = SecureBytes(*anchors.sb2_kek);
    options.rkth = *anchors.sb2_rkth;
    RomHost host;
    std::deque<Bytes> answers;
    // Every report the ROM produces is queued here, and RomWire::read drains the queue in order.
    sim::Lpc55Rom rom(options, host,
                      [&answers](const Bytes& report) { answers.push_back(report); });
    sim::Lpc55Rom* rom_pointer = &rom;

    // The whole update as the ROM sees it.
    Seed to_rom;
    to_rom.byte(0);  // provisioned, no fault
    // Takes the direction that a session does not record.
    Seed unused;
    {
        // The client lives only inside this block, so it is destroyed before the seed is written.
        // The same ROM and answer queue carry over into the second session.
        lpc55::McuBoot client(std::make_unique<lpc55::MbootBulkProtocol>(
            "usb", std::make_unique<RomWire>(rom_pointer, answers, to_rom, unused)));
        // A no-op sleeper makes the client's waits instant.
        client.set_sleeper([](std::chrono::milliseconds) {});
        client.enter();
        client.get_property(1);
        client.get_property(11);
        // A refused image throws, which ends the whole run through main's catch.
        if (!client.receive_sb_file(image))
            throw Error("the ROM refused the seed image: " + client.status_string());
        client.reset(std::chrono::milliseconds(0), false);
    }
    write_seed("sim_lpc55_rom", "update", to_rom.bytes);

    // The ROM's answers as the client reads them, in the mboot target's order: settings, then
    // per round the operation and its arguments before the reads it makes.
    Seed to_host;
    to_host.byte(0);   // cmd_exception off
    to_host.byte(30);  // a 210-byte image, which the ROM refuses
    {
        lpc55::McuBoot client(std::make_unique<lpc55::MbootBulkProtocol>(
            "usb", std::make_unique<RomWire>(rom_pointer, answers, unused, to_host)));
        client.set_sleeper([](std::chrono::milliseconds) {});
        client.enter();
        // Before each call, bytes choosing the operation and its arguments are written, so they
        // precede the answer chunks that the call's reads add.
        to_host.byte(0);
        to_host.byte(1);
        to_host.byte(0);
        client.get_property(1, 0);
        to_host.byte(0);
        to_host.byte(11);
        to_host.byte(0);
        client.get_property(11, 0);
        to_host.byte(1);
        to_host.byte(0);
        // 210 bytes of filler, which the ROM refuses; the return value is ignored so that the
        // reset after it still runs.
        client.receive_sb_file(Bytes(210, 0x5A));
        to_host.byte(2);
        to_host.byte(0);
        client.reset(std::chrono::milliseconds(0), false);
    }
    write_seed("mboot", "rom", to_host.bytes);
}

// --- nRF52 serial DFU
// ------------------------------------------------------------------------------

constexpr const char* DFU_PORT = "/dev/ttyACM-seed";

// The host's serial port wired to an in-process DFU target; records both directions.
class DfuWire : public platform::SerialPort {
  public:
    DfuWire(sim::nrf52::DfuTarget& target, Seed& to_target, Seed& to_host)
        : target_(target), to_target_(to_target), to_host_(to_host) {}
    // Records every written byte raw, then feeds the bytes through the SLIP decoder one at a time.
    // A partial frame stays in frame_ and state_ until a later write completes it. Each complete
    // frame is handled by the target, and any reply is SLIP-encoded and queued for read.
    void write(ByteView data) override {
        to_target_.raw(data);
        for (auto byte : data) {
            if (!cantrel::nrf52::Slip::decode_add_byte(byte, frame_, state_))
                continue;
            auto reply = target_.handle(frame_);
            frame_.clear();
            if (reply.message) {
                auto wire = cantrel::nrf52::Slip::encode(*reply.message);
                pending_.insert(pending_.end(), wire.begin(), wire.end());
            }
        }
    }
    // Returns up to max queued bytes and removes them from the queue. Every call records a 0 byte
    // and the returned bytes as a chunk, even when nothing is queued.
    Bytes read(std::size_t max) override {
        Bytes out(pending_.begin(),
                  pending_.begin() + static_cast<std::ptrdiff_t>(std::min(max, pending_.size())));
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(out.size()));
        to_host_.byte(0);
        to_host_.chunk(out);
        return out;
    }
    void close() override {}

  private:
    sim::nrf52::DfuTarget& target_;
    Seed& to_target_;
    Seed& to_host_;
    Bytes frame_;
    cantrel::nrf52::Slip::State state_ = cantrel::nrf52::Slip::SLIP_STATE_DECODING;
    std::deque<std::uint8_t> pending_;
};

class DfuBackend : public platform::SerialBackend {
  public:
    // open_ is called once per open, so each open gets a fresh port built by the caller's factory.
    explicit DfuBackend(std::function<std::unique_ptr<platform::SerialPort>()> open)
        : open_(std::move(open)) {}
    std::vector<platform::SerialPortInfo> list_ports() override {
        // A single port, listed under DFU_PORT so the transport can find it.
        return {{DFU_PORT, 0x1915, 0x521F, "0011223344"}};
    }
    std::unique_ptr<platform::SerialPort> open(const std::string&,
                                               const platform::SerialPortSettings&) override {
        return open_();
    }

  private:
    std::function<std::unique_ptr<platform::SerialPort>()> open_;
};

// The first block records a full update as the target receives it (sim_nrf52_dfu) plus two SLIP
// seeds. The loop records the target's replies as the host reads them (serial_dfu).
void dfu_seeds(const Identities& ids, const Settings& anchors) {
    auto package = ids.package(Model::QB3, 700);
    auto members = cantrel::nrf52::Image::parse(package, {});

    // A whole transfer as the bootloader sees it.
    {
        sim::nrf52::DfuOptions options;
        // The target trusts only the first key listed for QB3 in the anchors built from ids, which
        // makes the package signed by ids acceptable to it.
        options.public_keys = {anchors.nrf52_signature_keys.at("QB3").front().der};
        options.capacity = 64 * 1024;
        sim::nrf52::DfuTarget target(options, Version(1, 0, 0));
        Seed to_target, unused;
        to_target.byte(0);
        // ScopedPlatform installs a platform whose serial backend produces DfuWire; the lambda
        // captures target and the seeds by reference.
        platform::ScopedPlatform scope(
            platform::Platform{nullptr, {}, std::make_shared<DfuBackend>([&] {
                                   return std::make_unique<DfuWire>(target, to_target, unused);
                               })});
        cantrel::nrf52::DfuTransportSerial transport(DFU_PORT, 115200, true,
                                                     std::chrono::milliseconds(100), 4);
        // A zero listing poll stops the transport from waiting while it looks for the port.
        transport.set_listing_poll(std::chrono::milliseconds(0));
        transport.open();
        transport.send_init_packet(members.firmware_dat);
        transport.send_firmware(members.firmware_bin);
        transport.close();
        write_seed("sim_nrf52_dfu", "update", to_target.bytes);
        Bytes frames;
        // Each message is SLIP-encoded and appended, giving back-to-back frames. strlen is used,
        // so a message must contain no zero byte.
        for (const auto* message : {"\x09\x01", "\x07", "\x06\x01"}) {
            auto wire = cantrel::nrf52::Slip::encode(
                ByteView(reinterpret_cast<const std::uint8_t*>(message), std::strlen(message)));
            frames.insert(frames.end(), wire.begin(), wire.end());
        }
        write_seed("slip", "requests", frames);
        write_seed("slip", "escapes", Bytes{0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0, 0xDB, 0x05, 0xC0});
    }

    // The bootloader's answers as the serial DFU target reads them (its own small package, so
    // the bootloader takes no signature and refuses the init packet at its execute).
    for (std::uint8_t setup : {0x10, 0x30 | 0x10}) {
        sim::nrf52::DfuOptions options;
        sim::nrf52::DfuTarget target(options, Version(1, 0, 0));
        Seed to_host, unused;
        // The seed starts with the setup byte and then a 2, ahead of the reply chunks that DfuWire
        // adds.
        to_host.byte(setup);
        to_host.byte(2);
        platform::ScopedPlatform scope(
            platform::Platform{nullptr, {}, std::make_shared<DfuBackend>([&] {
                                   return std::make_unique<DfuWire>(target, unused, to_host);
                               })});
        cantrel::nrf52::DfuTransportSerial transport(
            DFU_PORT, 115200, true, std::chrono::milliseconds(0),
            static_cast<std::uint16_t>(setup >> 5), (setup & 16) != 0);
        transport.set_listing_poll(std::chrono::milliseconds(0));
        // The target refuses this transfer, so the Error is swallowed; close still runs, and the
        // seed keeps whatever was read up to that point.
        try {
            transport.open();
            // setup % 64 is 16 or 48, giving init packets of 48 or 80 bytes; the firmware is 134
            // bytes.
            transport.send_init_packet(Bytes(32 + setup % 64, 0x12));
            transport.send_firmware(Bytes(100 + 2 * 17, 0x34));
        } catch (const Error&) {
        }
        transport.close();
        write_seed("serial_dfu", "prn" + std::to_string(setup >> 5), to_host.bytes);
    }
}

// --- secrets app ---------------------------------------------------------------------------------

class RecordingContext : public sim::KeyContext {
  public:
    explicit RecordingContext(Seed& seed) : seed_(seed) {}
    // Every touch request records a 0 byte in the seed and is always granted; uptime is fixed at
    // five seconds.
    sim::TouchOutcome request_touch() override {
        seed_.byte(0);
        return sim::TouchOutcome::given;
    }
    std::chrono::milliseconds uptime() const override { return std::chrono::milliseconds(5000); }

  private:
    Seed& seed_;
};

void secrets_seeds() {
    // The applet is built from an empty JSON object. Requests, with the touch bytes, go to the
    // sim_secrets seed, and answers, with the operation choices, go to the secrets_client seed.
    auto applet = sim::make_secrets_applet(json::object());
    Seed requests, answers;
    requests.byte(0);  // a key without PIN
    RecordingContext context(requests);
    qb3::SecretsApp app(
        [&](const Bytes& request) {
            requests.byte(0);
            requests.chunk(request);
            auto answer = applet->handle(request, context);
            answers.byte(0);
            answers.chunk(answer);
            return answer;
        },
        [](const std::string&) {});
    const Bytes name{'m', 'a', 'i', 'l'};
    const SecureBytes pin(std::string_view("123456"));
    // The op byte is written before the action, and its number is the secrets_client_fuzz case
    // that runs the same call. For example, 9 % 24 = 9 registers a credential. Errors are printed
    // and swallowed so that the later steps still run.
    auto step = [&](std::uint8_t op, const std::function<void()>& action) {
        answers.byte(op);
        try {
            action();
        } catch (const Error& e) {
            std::cerr << "secrets seed step " << int(op) << ": " << e.what() << "\n";
        }
    };
    step(0, [&] { app.select(); });
    step(12, [&] { app.set_pin_raw(pin); });
    step(14, [&] { app.verify_pin_raw(pin); });
    step(9, [&] {
        // The flag that the fuzz target reads for pin_based_encryption; it comes before the
        // transport's answer byte, as the target reads it.
        answers.byte(0);
        qb3::CredentialRegistration registration;
        registration.kind = qb3::Kind::Totp;
        registration.secret = SecureBytes(std::string_view("12345678901234567890"));
        app.register_credential(name, registration);
    });
    step(2, [&] { app.list(); });
    step(4, [&] {
        // The property byte that the fuzz target passes to list_with_properties.
        answers.byte(1);
        app.list_with_properties(1);
    });
    step(10, [&] {
        // The 16-bit argument that the fuzz target passes to calculate, written here in the same
        // big-endian order.
        answers.u16(1000);
        app.calculate(name, 1000);
    });
    step(5, [&] { app.get_credential(name); });
    step(7, [&] { app.rename_credential(name, Bytes{'w', 'e', 'b'}); });
    // Deletes the name created by the rename step just before it.
    step(8, [&] { app.delete_credential(Bytes{'w', 'e', 'b'}); });
    step(19, [&] { app.reset(); });
    write_seed("secrets_client", "session", answers.bytes);
    write_seed("sim_secrets", "session", requests.bytes);
}

// --- admin app over CTAPHID
// -------------------------------------------------------------------------

class AdminHost : public sim::AdminHost {
  public:
    void restart_after_command(Restart) override {}
    // Only the app named fido counts as resettable.
    bool app_resettable(std::string_view name) const override { return name == "fido"; }
    void reset_app(std::string_view) override {}
    void reset_all_apps() override {}
    Version firmware_version() const override { return Version(1, 8, 2); }
};

// A key that frames CTAPHID as the fuzz targets' FramedKey does and answers through the admin
// applet; records the answers (admin_client) and the requests (sim_admin).
class AdminWire : public platform::HidDevice {
  public:
    // The context records touch requests into the same requests seed as the commands.
    AdminWire(sim::AdminApplet& applet, Seed& answers, Seed& requests)
        : applet_(applet), answers_(answers), requests_(requests), context_(requests) {}

    // Handles the report at once and reports it as fully written.
    std::size_t write(ByteView report) override {
        take(report);
        return report.size();
    }

  private:
    // Skips the report's first byte and assembles packets: an initialization packet starts a new
    // message, and a continuation packet extends the current one. Nothing is answered until the
    // message is complete.
    void take(ByteView report) {
        using namespace ctaphid;
        auto packet = parse_packet(report.subspan(1));
        if (packet.initialization)
            request_.emplace(packet);
        else
            request_->add(packet);
        if (!request_->complete())
            return;
        auto command = request_->command();
        auto payload = request_->take();
        request_.reset();
        // INIT echoes the payload and appends a fixed tail that begins 0x11 0x22 0x33 0x44, the
        // channel that every later answer uses. It is sent on the broadcast channel and is not
        // recorded.
        if (command == command::INIT) {
            Bytes answer(payload.begin(), payload.end());
            answer.insert(answer.end(), {0x11, 0x22, 0x33, 0x44, 2, 1, 8, 2, 0x05});
            queue(BROADCAST_CHANNEL, command::INIT, answer);
            return;
        }
        Bytes answer;
        // Command 0x72 goes to handle and is recorded as 0 plus a chunk. Any other command goes to
        // run and is recorded as 1, the command byte, then a chunk. Every answer is recorded as 2
        // plus a chunk.
        if (command == 0x72) {
            requests_.byte(0);
            requests_.chunk(payload);
            answer = applet_.handle(payload, context_);
        } else {
            requests_.byte(1);
            requests_.byte(command);
            requests_.chunk(payload);
            answer = applet_.run(command, payload, context_);
        }
        answers_.byte(2);
        answers_.chunk(answer);
        queue(0x11223344, command, answer);
    }

  public:
    // nullopt when nothing is queued; otherwise the oldest report.
    std::optional<Bytes> read(std::chrono::milliseconds) override {
        if (pending_.empty())
            return std::nullopt;
        auto report = std::move(pending_.front());
        pending_.pop_front();
        return report;
    }

  private:
    // encode_message may split a payload into several reports; they are queued in order.
    void queue(std::uint32_t channel, std::uint8_t command, ByteView payload) {
        for (const auto& report : ctaphid::encode_message(channel, command, payload))
            pending_.emplace_back(report.begin(), report.end());
    }

    sim::AdminApplet& applet_;
    Seed& answers_;
    Seed& requests_;
    RecordingContext context_;
    std::optional<ctaphid::MessageAssembler> request_;
    std::deque<Bytes> pending_;
};

void admin_seeds() {
    sim::KeyDescription description;
    description.id = "qb3";
    AdminHost host;
    sim::AdminApplet applet(description, host);
    Seed answers, requests;
    requests.byte(0);  // current firmware, text versions
    // The Connection's INIT exchange is answered by AdminWire itself, so it leaves no trace in
    // either seed.
    auto key = qb3::QB3::from_device(std::make_unique<ctaphid::Connection>(
        std::make_unique<AdminWire>(applet, answers, requests), fuzzing::qb3_descriptor(),
        fuzzing::quick_options()));
    auto& admin = key->admin();
    // Each op byte is written to answers before the operation runs, so it comes before that
    // operation's answer chunks.
    for (std::uint8_t op : {1, 2, 3, 4, 5, 6, 7, 9}) {
        answers.byte(op);
        fuzzing::run_admin_operation(admin, op);
    }
    write_seed("admin_client", "session", answers.bytes);
    write_seed("sim_admin", "session", requests.bytes);
}

// --- CTAPHID, CTAP2, the socket protocol, settings and scenarios
// ------------------------------------

Bytes report(std::uint32_t channel, std::uint8_t command, ByteView payload) {
    // Keeps only the first report of the encoded message, so a payload needing more than one
    // packet is cut to what the first packet holds.
    return Bytes(ctaphid::encode_message(channel, command, payload).front().begin(),
                 ctaphid::encode_message(channel, command, payload).front().end());
}

void ctaphid_seeds() {
    Bytes init{1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x22, 0x33, 0x44, 2, 1, 8, 2, 0x05};
    Seed seed;
    // An INIT answer on the broadcast channel whose payload starts with the eight bytes 1 to 8 and
    // carries 0x11223344 as its channel bytes. The later reports use that channel.
    seed.raw(report(0xFFFFFFFF, 0x06, init));
    Bytes ping{'p', 'i', 'n', 'g'};
    seed.byte(0x01);
    seed.byte(4);
    seed.raw(ping);
    seed.raw(report(0x11223344, 0x3B, Bytes{0x02}));
    seed.raw(report(0x11223344, 0x01, ping));
    Bytes long_answer(100, 0x42);
    seed.byte(0x70);
    seed.byte(0);
    // The 100-byte answer is written as every report it needs, not only the first.
    for (const auto& r : ctaphid::encode_message(0x11223344, 0x70, long_answer))
        seed.raw(ByteView(r.data(), r.size()));
    seed.byte(0x10);
    seed.byte(1);
    seed.byte(0x04);
    seed.raw(report(0x11223344, 0x3F, Bytes{0x06}));
    write_seed("ctaphid", "session", seed.bytes);
}

void ctap2_seeds() {
    // Writes one seed per setup byte, 0 and 1, with the same request list after it.
    for (std::uint8_t setup : {0, 1}) {
        Seed seed;
        seed.byte(setup);
        for (const Bytes& request : {Bytes{0x04}, Bytes{0x06, 0xA2, 0x01, 0x01, 0x02, 0x01},
                                     Bytes{0x06, 0xA2, 0x01, 0x02, 0x02, 0x02},
                                     Bytes{0x06, 0xA2, 0x01, 0x01, 0x02, 0x02}, Bytes{0x07}}) {
            seed.byte(0);
            seed.chunk(request);
            if (request.size() == 1 && request[0] == 0x07)
                seed.byte(0);  // the touch a reset asks for
        }
        write_seed("sim_ctap2", "requests-" + std::to_string(setup), seed.bytes);
    }
}

void protocol_seeds() {
    sim::Simulator simulator;
    simulator.add_key(sim::default_key());
    auto outbox = std::make_shared<sim::Outbox>();
    sim::RequestHandler handler(simulator, outbox);
    auto devices = simulator.bus().enumerate(0, 0);
    // Uses the first enumerated device's path, or "qb3" when enumeration finds nothing.
    const std::string path = devices.empty() ? "qb3" : devices.front().path;
    // A 65-byte report: byte 0 is 0, bytes 1 to 4 are 0xFF for the broadcast channel, byte 5 is
    // 0x86, bytes 6 and 7 give the payload length 8, and bytes 8 to 15 carry 1 to 8.
    Bytes init(65, 0);
    for (int i = 1; i <= 4; ++i)
        init[i] = 0xFF;
    init[5] = 0x86;
    init[7] = 8;
    for (int i = 0; i < 8; ++i)
        init[8 + i] = static_cast<std::uint8_t>(i + 1);
    std::string lines;
    // One JSON request per line; the write has no id and asks for no reply.
    for (const json& request :
         {json{{"id", 1}, {"op", "hello"}}, json{{"id", 2}, {"op", "enumerate"}},
          json{{"id", 3}, {"op", "list_keys"}}, json{{"id", 4}, {"op", "open"}, {"path", path}},
          json{{"op", "write"}, {"handle", 1}, {"data", to_hex(init)}, {"reply", false}},
          json{{"id", 5}, {"op", "touch"}, {"key", "qb3"}, {"policy", "refused"}},
          json{{"id", 6}, {"op", "unplug"}, {"key", "qb3"}},
          json{{"id", 7}, {"op", "plug"}, {"key", "qb3"}},
          json{{"id", 8}, {"op", "close"}, {"handle", 1}}, json{{"id", 9}, {"op", "serial_ports"}},
          json{{"id", 10}, {"op", "subscribe"}}})
        lines += request.dump() + "\n";
    write_seed("sim_request", "session", lines);

    // What a daemon says to the client: per connection (enumerate, serial ports, open) one chunk.
    platform::HidDeviceInfo device;
    device.path = path;
    device.vendor_id = 0x20A0;
    device.product_id = 0x42B2;
    device.usage_page = 0xF1D0;
    device.usage = 1;
    device.product_string = "Quillbox 3";
    device.serial_number = "00";
    Seed seed;
    // Joins the messages as newline-ended JSON lines and stores them as a single chunk, one chunk
    // per connection.
    auto say = [&seed](const std::vector<json>& messages) {
        std::string text;
        for (const auto& message : messages)
            text += message.dump() + "\n";
        seed.chunk(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    say({json{{"event", "connected"}, {"device", platform::simproto::device_to_json(device)}},
         json{{"id", 1},
              {"ok", true},
              {"devices", json::array({platform::simproto::device_to_json(device)})}}});
    say({json{{"id", 1},
              {"ok", true},
              {"ports", json::array({json{{"port", "/dev/pts/9"},
                                          {"vendor_id", 0x1915},
                                          {"product_id", 0x521F},
                                          {"serial_number", "11"}}})}}});
    say({json{{"id", 1}, {"ok", true}, {"handle", 1}},
         json{{"event", "report"},
              {"handle", 1},
              {"data", to_hex(report(0xFFFFFFFF, 0x06, Bytes(17, 1)))}},
         json{{"event", "write_failed"}, {"handle", 1}, {"error", "gone"}, {"errno", 5}},
         json{{"event", "closed"}, {"handle", 1}}});
    for (std::uint8_t round : {0, 1, 0, 0, 1})
        seed.byte(round);
    write_seed("sim_client", "session", seed.bytes);
    // Starts over with an empty seed for the failures seed.
    seed = Seed{};
    say({json{{"id", 1}, {"ok", false}, {"error", "No key named x"}, {"kind", "key"}}});
    say({json{{"id", nullptr},
              {"ok", false},
              {"error", "Too many clients"},
              {"kind", "io"},
              {"errno", 24}}});
    say({json{{"id", 1}, {"ok", false}, {"error", "CTAP error"}, {"kind", "ctap"}, {"code", 6}}});
    write_seed("sim_client", "failures", seed.bytes);
}

// repository is the parent of the absolute fuzz folder, as passed by main; its scenarios folder
// must exist, or the directory iterator throws.
void text_seeds(const Identities& ids, const fs::path& repository) {
    write_seed("settings", "maker", ids.settings().dump(1));
    write_seed(
        "settings", "limits",
        json{{"http_connect_timeout_s", 0.5},
             {"max_api_answer_size", 1024},
             {"fido2_certs", {{"QB3", {{{"start", "1.0.0"}, {"hashes", {std::string(64, 'a')}}}}}}}}
            .dump());

    // Copies each .json file unchanged, naming the seed after the file's stem.
    for (const auto& entry : fs::directory_iterator(repository / "scenarios"))
        if (entry.path().extension() == ".json") {
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            write_seed("scenario", entry.path().stem().string(), text);
        }
    json options = {{"keys",
                     {{{"id", "qb3"},
                       {"model", "QB3"},
                       {"variant", "NRF52"},
                       {"firmware", "1.8.2"},
                       {"secrets",
                        {{"pin", "1234"},
                         {"credentials", {{{"name", "t"}, {"kind", "TOTP"}, {"secret", "3132"}}}}}},
                       {"fido2", {{"pin", "123456"}, {"pin_retries", 3}}},
                       {"nrf52_dfu", {{"mtu", 64}, {"refuse_downgrade", true}}}},
                      {{"id", "rom"}, {"lpc55_rom", {{"max_packet_size", 32}}}}}}};
    write_seed("scenario", "options", options.dump(1));

    json release = {{"tag_name", "v1.8.2"},
                    {"assets",
                     {{{"browser_download_url",
                        "https://github.com/Quillbox/quillbox-3-firmware/releases/download/v1.8.2/"
                        "firmware-qb3-v1.8.2.zip"}},
                      {{"browser_download_url",
                        "https://github.com/Quillbox/quillbox-3-firmware/releases/download/v1.8.2/"
                        "firmware-qb3xn-lpc55-v1.8.2.sb2"}}}}};
    write_seed("release_json", "release", release.dump(1));

    const std::string download =
        "https://github.com/Quillbox/quillbox-3-firmware/releases/download/";
    write_seed("asset_match", "container", download + "v1.8.2/firmware-qb3-v1.8.2.zip");
    write_seed("asset_match", "lpc55", download + "v1.8.2/firmware-qb3xn-lpc55-v1.8.2.sb2");
    write_seed("asset_match", "nrf52", "alpha-qbpk-nrf52-v1.0.0-rc.1.zip");
    write_seed("release_request", "api",
               "GET /repos/Quillbox/quillbox-3-firmware/releases/tags/v1.8.2 HTTP/1.1\r\n"
               "Host: 127.0.0.1:4443\r\nUser-Agent: quillbox/0.1.0\r\nAccept: */*\r\n\r\n");
    write_seed("release_request", "asset",
               "GET /Quillbox/quillbox-3-firmware/releases/download/v1.8.2/"
               "firmware-qb3-v1.8.2.zip?redirected=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    write_seed("release_request", "escaped",
               "GET /repos/Quill%20box/..%2Fx/releases/tags/v1%2F..%2F..%2Fadmin%3Fx%23y "
               "HTTP/1.1\r\n\r\n");
}

void write_anchors(const Identities& ids) {
    // The same settings JSON that main parses into the active Settings. The raw string literal has
    // no delimiter, so the output stays valid only while the dump contains no )" sequence.
    auto anchors = ids.settings();
    std::ofstream out(out_dir / "seed_anchors.hpp");
    out << "#pragma once\n"
           "// Written by fuzz_make_seeds together with the seeds: the trust anchors of the test "
           "maker\n// identity that signed them.\n"
           "namespace fuzzing::anchors {\n"
           "inline constexpr const char* SETTINGS = R\"("
        << anchors.dump()
        << ")\";\n"
           "}  // namespace fuzzing::anchors\n";
}

}  // namespace

// Exits with 2 on a usage error, 1 when any step throws and 0 on success; the temporary maker
// folder is removed on both of the last two paths.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds FUZZ_FOLDER\n");
        return 2;
    }
    out_dir = argv[1];
    // The process id in the folder name keeps concurrent runs from sharing a maker folder.
    auto maker = fs::temp_directory_path() / ("quillbox-seeds-" + std::to_string(::getpid()));
    try {
        sim::maker::init(maker);
        const Identities ids;
        // The settings built from the fresh identities are installed for every later step, so the
        // clients and simulators check the seed images against these same anchors.
        auto anchors = Settings::from_json(ids.settings().dump());
        ScopedSettings scope(anchors);
        write_anchors(ids);
        image_seeds(maker, ids);
        rom_seeds(ids, anchors);
        dfu_seeds(ids, anchors);
        secrets_seeds();
        admin_seeds();
        ctaphid_seeds();
        ctap2_seeds();
        protocol_seeds();
        // For a fuzz folder of "fuzz", this passes the current directory, where the scenarios
        // folder is looked up.
        text_seeds(ids, fs::absolute(out_dir).parent_path());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_make_seeds: %s\n", e.what());
        fs::remove_all(maker);
        return 1;
    }
    fs::remove_all(maker);
    return 0;
}
