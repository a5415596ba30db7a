#pragma once
// One virtual key: its cable, its mode (firmware or bootloader), its presence on the HID bus, its
// CTAPHID link with the applets behind it, its touch button and the faults it is told to show.
//
// Applets only ever run on the key's worker thread, one request at a time; power loss (unplug,
// restart, a dropped link) is handed to them there too, after the request they are busy with.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillbox/logging.hpp"
#include "quillbox/platform/hid.hpp"
#include "sim/core/admin/admin_applet.hpp"
#include "sim/core/applet.hpp"
#include "sim/core/bus/hid_bus.hpp"
#include "sim/core/bus/serial_bus.hpp"
#include "sim/core/ctaphid/fault.hpp"
#include "sim/core/ctaphid/link.hpp"
#include "sim/core/key/endpoints.hpp"
#include "sim/core/key/key_description.hpp"
#include "sim/core/key/touch.hpp"
#include "sim/core/lpc55_rom/lpc55_rom.hpp"
#include "sim/core/nrf52/dfu_target.hpp"
#include "sim/core/nrf52/serial_dfu_port.hpp"
#include "sim/core/util/serial_executor.hpp"

namespace quillbox::sim {

enum class KeyMode { Firmware, Lpc55Bootloader, Nrf52Bootloader };

// "firmware", "lpc55-bootloader", "nrf52-bootloader".
std::string_view to_string(KeyMode mode);

class VirtualKey : private ctaphid::CtaphidLink::Handler,
                   private AdminHost,
                   private Lpc55Rom::Host {
  public:
    // `description` must carry its id and be valid; it is plugged in when it says so. An nRF52
    // key shows its bootloader's serial port on `serial_bus` (none: it stays invisible there).
    VirtualKey(KeyDescription description, std::shared_ptr<HidBus> bus,
               std::shared_ptr<SerialBus> serial_bus = nullptr);
    ~VirtualKey() override;
    VirtualKey(const VirtualKey&) = delete;
    VirtualKey& operator=(const VirtualKey&) = delete;

    const std::string& id() const noexcept { return description_.id; }
    const KeyDescription& description() const noexcept { return description_; }

    // The cable. Plugging powers the key up in firmware mode (in its ROM bootloader while an
    // interrupted LPC55 update left it without firmware); nothing happens when it already is.
    void plug();
    void unplug();
    bool plugged() const;
    // The key leaves the bus now, as if the cable were pulled in the middle of a message.
    void drop_link();
    // A key keeps its path while it stays in one mode, also across restarts and re-plugging.
    // Leaves the bus and comes back at once under a new path, without losing power.
    void reenumerate();
    // Loses power and comes back after the reboot delay, in firmware mode as plugging does (also
    // from a bootloader).
    void restart();
    // Restarts into its bootloader, as an update's reboot does after the touch.
    void restart_into_bootloader();

    KeyMode mode() const;
    // The device the key shows on the bus now; absent while it is off the bus.
    std::optional<platform::HidDeviceInfo> device() const;
    // The serial port of its nRF52 bootloader while it shows one.
    std::optional<platform::SerialPortInfo> serial_port() const;
    // The serial DFU bootloader of an nRF52 key (null for an LPC55 key): its faults, its state.
    nrf52::DfuTarget* nrf52_dfu() const noexcept { return dfu_.get(); }

    void set_touch(TouchPolicy policy) { touch_.set_policy(policy); }
    TouchPolicy touch() const { return touch_.policy(); }
    void set_user_presence_timeout(std::chrono::milliseconds timeout) {
        touch_.set_timeout(timeout);
    }
    // The user touches the key now (ends a waiting request with success).
    void press() { touch_.press(); }
    int touch_requests() const { return touch_.requests(); }

    // Time since the key was last powered up.
    std::chrono::milliseconds uptime() const;
    // Pretends the key was powered up `age` ago.
    void set_power_up_age(std::chrono::milliseconds age);

    // The next request (other than INIT) is answered with CTAPHID ERROR `code`.
    void inject_ctap_error(std::uint8_t code) { link_.arm(Fault::ctap_error(code)); }
    // The next answer shows `fault`; several faults apply to successive answers.
    void inject_fault(Fault fault) { link_.arm(fault); }
    std::size_t pending_faults() const { return link_.armed_faults(); }

    int winks() const noexcept { return winks_; }

    // The firmware version the key runs (it changes with an update).
    Version firmware() const;
    // The ROM bootloader of an LPC55 key; ValueError for an nRF52 key.
    Lpc55Rom& lpc55_rom();
    const Lpc55Rom& lpc55_rom() const;

  private:
    class RequestContext;

    // CtaphidLink::Handler
    ctaphid::Answer handle(std::uint8_t command, const Bytes& payload,
                           ctaphid::Transaction& transaction) override;
    void winked() override { ++winks_; }
    void interrupt() override { touch_.interrupt(); }
    void link_dropped() override { drop_link(); }

    // AdminHost
    void restart_after_command(Restart target) override { pending_restart_ = target; }
    bool app_resettable(std::string_view name) const override;
    void reset_app(std::string_view name) override;
    void reset_all_apps() override;
    Version firmware_version() const override { return firmware(); }

    // Lpc55Rom::Host
    std::optional<std::array<std::uint8_t, 16>> rom_uuid() const override;
    void rom_firmware_erased() override;
    void rom_firmware_installed(const Version& version) override;
    void rom_reset() override;
    void rom_link_lost() override;
    // Where a start ends: the firmware, or the bootloader while an update left it unfinished
    // (the LPC55 ROM once its firmware was erased, the nRF52 bootloader while an image is partly
    // received).
    KeyMode start_mode_locked() const;

    void create_apps();
    void power_on_locked();
    void power_off_locked();
    void restart_locked(KeyMode target);
    void enter_mode_locked(KeyMode mode);
    void attach_locked();
    void detach_locked();
    platform::HidDeviceInfo device_info_locked() const;
    void send_report(const Bytes& report);
    void power_cycle_applets();
    void attach_serial_locked();
    // On the serial port's thread: the transfer dropped the link or installed new firmware.
    void dfu_link_event(nrf52::DfuTarget::Reply::After after, const Version& installed);

    const KeyDescription description_;
    const std::shared_ptr<HidBus> bus_;
    const std::shared_ptr<SerialBus> serial_bus_;
    std::shared_ptr<nrf52::DfuTarget> dfu_;              // nRF52 keys only; kept like flash
    std::unique_ptr<nrf52::SerialDfuPort> serial_port_;  // while in the nRF52 bootloader
    const logging::Logger logger_;
    TouchSensor touch_;
    std::atomic<int> winks_{0};

    mutable std::mutex mutex_;
    bool cable_ = false;
    KeyMode mode_ = KeyMode::Firmware;
    unsigned generation_ = 1;       // numbers the paths the key has had
    std::uint64_t boot_token_ = 0;  // a pending power-up is void once this changes
    std::chrono::steady_clock::time_point power_up_;
    std::shared_ptr<HidEndpoint> endpoint_;

    // The ROM reports on the firmware from the host's thread, while a report is being delivered:
    // a lock of its own, taken last, keeps that apart from the key's restarts.
    mutable std::mutex firmware_mutex_;
    Version firmware_;
    bool firmware_valid_ = true;  // false once an update erased it, until one succeeds

    std::mutex output_mutex_;
    std::shared_ptr<HidEndpoint> output_;  // where the link's reports go

    // Used on the worker thread only.
    std::optional<Restart> pending_restart_;
    std::unique_ptr<AdminApplet> admin_;
    std::shared_ptr<Applet> secrets_;  // none on a Quillbox Passkey
    std::shared_ptr<Applet> ctap2_;
    std::unique_ptr<Lpc55Rom> rom_;  // LPC55 keys only

    SerialExecutor worker_;
    ctaphid::CtaphidLink link_;
};

}  // namespace quillbox::sim
