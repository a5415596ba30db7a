#pragma once
// The ROM bootloader of a virtual LPC55 key: MCU boot over numbered HID reports (1 command out,
// 2 data out, 3 command in, 4 data in; each frame: report id, 0, 16-bit little-endian length,
// payload). It answers GetProperty (current version, max packet size, unique device id),
// ReceiveSBFile with its data phase, and Reset, with the ROM's status codes.
//
// Reports arrive on the host's thread; the ROM keeps its own lock and tells the key what
// happened (image installed, firmware erased, reset, link lost) through its Host, never while
// holding that lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/version.hpp"
#include "sim/core/lpc55_rom/image_receiver.hpp"
#include "sim/core/lpc55_rom/rom_options.hpp"

namespace quillbox::sim {

class Lpc55Rom {
  public:
    // What the ROM asks of the key it runs on. Calls may come from any thread.
    class Host {
      public:
        virtual ~Host() = default;
        // The key's unique device id, big-endian (zero when it has none); absent when the ROM
        // does not report one (UniqueDeviceIdent is then an unknown property).
        virtual std::optional<std::array<std::uint8_t, 16>> rom_uuid() const = 0;
        // The ROM started rewriting the firmware: until an image is accepted there is none.
        virtual void rom_firmware_erased() = 0;
        // An accepted image: the key runs this firmware version from its next start.
        virtual void rom_firmware_installed(const Version& version) = 0;
        // The host asked for a reset.
        virtual void rom_reset() = 0;
        // The ROM lost the link in the middle of a transfer (a fault): the key drops off the bus
        // and starts again.
        virtual void rom_link_lost() = 0;
    };

    // Faults for the next data phase, shown once it has half of the image (or a given number of
    // bytes).
    enum class Fault {
        None,
        DropLink,   // the link is lost
        AbortData,  // the ROM aborts the data phase (status "Abort Data Phase")
        Corrupt,    // one byte of the image is taken flipped
    };
    // "drop-link", "abort-data", "corrupt"; throws ValueError for other names.
    static Fault fault_from_name(std::string_view name);

    using Sender = std::function<void(const Bytes& report)>;
    // Runs a task after a delay, on another thread.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // The value of property 1 (CurrentVersion): 'K' 3.0.0.
    static constexpr std::uint32_t ROM_VERSION = 0x4B030000;

    Lpc55Rom(Lpc55RomOptions options, Host& host, Sender send);

    // One output report of the host, report id first.
    void receive(ByteView report);
    // The chip lost power: a transfer in progress is forgotten.
    void power_cycle();

    // `at_bytes`: how much of the image the data phase has when the fault shows; half without.
    void arm(Fault fault, std::optional<std::size_t> at_bytes = std::nullopt);
    // Faults that last until cleared: every answer sent `delay` late (through the scheduler;
    // without one, at once; one still on its way at a power cycle is lost), or no answer at all.
    // The scheduler's tasks must not outlive the ROM.
    void set_response_delay(std::chrono::milliseconds delay);
    void set_silent(bool silent);
    void clear_faults();
    void set_scheduler(Scheduler scheduler);
    // The maximum packet size the ROM reports from now on (any number, for tests of the host).
    void set_reported_max_packet_size(std::uint32_t size);
    std::uint32_t reported_max_packet_size() const;

    // {"received_bytes" (of the image in a data phase, 0 without one), "pending_faults"}.
    nlohmann::json describe() const;

  private:
    struct Events;
    void handle_command(ByteView payload, Events& events);
    void handle_data(ByteView payload, Events& events);
    void respond(std::uint8_t tag, std::initializer_list<std::uint32_t> words);
    void deliver(Bytes report);
    void generic(std::uint32_t status, std::uint8_t command);
    void end_data_phase(std::uint32_t status, Events& events);
    Bytes property(std::uint32_t tag) const;

    const Lpc55RomOptions options_;
    Host& host_;
    const Sender send_;

    mutable std::mutex mutex_;
    std::uint32_t max_packet_size_;
    Fault armed_ = Fault::None;
    std::optional<std::size_t> fault_at_;
    std::chrono::milliseconds response_delay_{0};
    bool silent_ = false;
    Scheduler scheduler_;
    std::uint64_t epoch_ = 0;  // counts power cycles
    std::unique_ptr<RomImageReceiver> receiver_;
    bool erased_ = false;
};

}  // namespace quillbox::sim
