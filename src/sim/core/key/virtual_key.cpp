/*
 * Simulates one key on the host's buses. VirtualKey owns the applets, the touch sensor, the
 * CTAPHID link and, by variant, an LPC55 ROM bootloader or an nRF52 DFU target, and moves between
 * firmware and bootloader modes as it is plugged, restarted or updated. Methods ending in _locked
 * expect mutex_ held; firmware_mutex_ guards the running firmware and its validity, and
 * output_mutex_ guards the endpoint that outgoing reports go to. Deferred work runs on worker_: a
 * restart detaches at once and powers on after the reboot delay only if boot_token_ is unchanged,
 * so a newer power-off cancels it.
 */
#include "sim/core/key/virtual_key.hpp"

#include <algorithm>
#include <utility>

#include "quillbox/errors.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"
#include "sim/core/ctaphid/constants.hpp"
#include "sim/core/lpc55_rom/rom_endpoint.hpp"
#include "sim/core/secrets/secrets_applet.hpp"

namespace quillbox::sim {

namespace {

constexpr std::uint8_t SECRETS_COMMAND = static_cast<std::uint8_t>(cantrel::App::SECRETS);
constexpr std::uint8_t ADMIN_COMMAND = static_cast<std::uint8_t>(cantrel::App::ADMIN);

ctaphid::CtaphidLink::DeviceVersion device_version(const Version& firmware) {
    auto clamp = [](std::uint32_t part) {
        // The link reports each part as one byte, so a part above 255 is shown as 255: 1.300.2
        // becomes 1.255.2.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(part, 255));
    };
    return {clamp(firmware.major()), clamp(firmware.minor()), clamp(firmware.patch())};
}

}  // namespace

std::string_view to_string(KeyMode mode) {
    switch (mode) {
        case KeyMode::Firmware:
            return "firmware";
        case KeyMode::Lpc55Bootloader:
            return "lpc55-bootloader";
        case KeyMode::Nrf52Bootloader:
            return "nrf52-bootloader";
    }
    return "firmware";
}

// What an applet sees of the key while it handles one request.
class VirtualKey::RequestContext : public KeyContext {
  public:
    RequestContext(VirtualKey& key, ctaphid::Transaction& transaction)
        : key_(key), transaction_(transaction) {}

    // Keepalives carry UPNEEDED while the sensor waits, and the request ends as refused once the
    // transaction is stopped.
    TouchOutcome request_touch() override {
        return key_.touch_.wait([this] { transaction_.keepalive(ctaphid::keepalive::UPNEEDED); },
                                [this] { return transaction_.stopped(); });
    }
    // Locks the key's mutex_, which handle does not hold while an applet runs.
    std::chrono::milliseconds uptime() const override { return key_.uptime(); }

  private:
    VirtualKey& key_;
    ctaphid::Transaction& transaction_;
};

VirtualKey::VirtualKey(KeyDescription description, std::shared_ptr<HidBus> bus,
                       std::shared_ptr<SerialBus> serial_bus)
    : description_(std::move(description)),
      bus_(std::move(bus)),
      serial_bus_(std::move(serial_bus)),
      logger_(logging::Logger("quillbox.sim.key").child(description_.id)),
      touch_(description_.touch, description_.user_presence_timeout),
      power_up_(std::chrono::steady_clock::now()),
      firmware_(description_.firmware),
      link_(
          device_version(description_.firmware),
          [this](const Bytes& report) { send_report(report); }, *this, worker_) {
    // Only an nRF52 key gets a DFU target, and only an LPC55 key a ROM bootloader; the other
    // pointer stays empty.
    if (description_.variant == cantrel::AdminAppVariant::NRF52)
        dfu_ = std::make_shared<nrf52::DfuTarget>(
            nrf52::DfuOptions::from_json(description_.nrf52_dfu), description_.firmware);
    admin_ = std::make_unique<AdminApplet>(description_, static_cast<AdminHost&>(*this));
    create_apps();
    if (description_.variant == cantrel::AdminAppVariant::LPC55) {
        rom_ = std::make_unique<Lpc55Rom>(Lpc55RomOptions::from_json(description_.lpc55_rom),
                                          static_cast<Lpc55Rom::Host&>(*this),
                                          [this](const Bytes& report) { send_report(report); });
        // Late answers (a slow ROM) leave from the key's worker.
        rom_->set_scheduler([this](std::chrono::milliseconds delay, std::function<void()> task) {
            worker_.post_after(delay, std::move(task));
        });
    }
    // Plugged last, once the applets and bootloader parts exist, since attaching uses them.
    if (description_.plugged)
        plug();
}

VirtualKey::~VirtualKey() {
    {
        // Clearing cable_ and bumping boot_token_ makes any queued power-on or restart task do
        // nothing.
        std::lock_guard lock(mutex_);
        cable_ = false;
        ++boot_token_;
        detach_locked();
        link_.reset();
    }
    // Stopped outside the lock, since tasks posted to the worker take mutex_ themselves.
    worker_.stop();
}

void VirtualKey::plug() {
    std::lock_guard lock(mutex_);
    // Plugging in a key that is already plugged does nothing.
    if (cable_)
        return;
    cable_ = true;
    // The mode is chosen afresh at each plug-in, so a key unplugged in a bootloader comes back in
    // firmware unless its firmware is erased or an nRF52 update is still in progress.
    enter_mode_locked(start_mode_locked());
    logger_.info("plugged in");
    power_on_locked();
}

void VirtualKey::unplug() {
    std::lock_guard lock(mutex_);
    if (!cable_)
        return;
    cable_ = false;
    logger_.info("unplugged");
    power_off_locked();
}

// Same effect as unplug; only the log line differs.
void VirtualKey::drop_link() {
    std::lock_guard lock(mutex_);
    if (!cable_)
        return;
    cable_ = false;
    logger_.info("link dropped");
    power_off_locked();
}

bool VirtualKey::plugged() const {
    std::lock_guard lock(mutex_);
    return cable_;
}

void VirtualKey::reenumerate() {
    std::lock_guard lock(mutex_);
    // Does nothing while unplugged or in the nRF52 bootloader, when there is no HID endpoint.
    if (!endpoint_)
        return;
    detach_locked();
    link_.reset();
    // The device shows up under a new path without a power cycle: uptime and applet state are
    // kept.
    ++generation_;
    attach_locked();
}

void VirtualKey::restart() {
    std::lock_guard lock(mutex_);
    if (cable_)
        restart_locked(start_mode_locked());
}

void VirtualKey::restart_into_bootloader() {
    std::lock_guard lock(mutex_);
    if (!cable_)
        return;
    const bool lpc55 = description_.variant == cantrel::AdminAppVariant::LPC55;
    restart_locked(lpc55 ? KeyMode::Lpc55Bootloader : KeyMode::Nrf52Bootloader);
}

KeyMode VirtualKey::start_mode_locked() const {
    {
        std::lock_guard lock(firmware_mutex_);
        // firmware_valid_ is cleared only when the ROM erases the firmware; an erased key then
        // starts in the LPC55 ROM whatever else holds.
        if (!firmware_valid_)
            return KeyMode::Lpc55Bootloader;
    }
    return dfu_ && dfu_->update_in_progress() ? KeyMode::Nrf52Bootloader : KeyMode::Firmware;
}

Version VirtualKey::firmware() const {
    std::lock_guard lock(firmware_mutex_);
    return firmware_;
}

Lpc55Rom& VirtualKey::lpc55_rom() {
    // Shares the const version's check and error.
    return const_cast<Lpc55Rom&>(std::as_const(*this).lpc55_rom());
}

const Lpc55Rom& VirtualKey::lpc55_rom() const {
    if (!rom_)
        throw ValueError("Key " + description_.id + " has no LPC55 ROM bootloader");
    return *rom_;
}

std::optional<std::array<std::uint8_t, 16>> VirtualKey::rom_uuid() const {
    // has_uuid is not consulted: the ROM's identity comes from the configured uuid, not from what
    // the firmware answers to UUID; without a uuid the result is empty too.
    if (!description_.bootloader_identity)
        return std::nullopt;
    if (description_.uuid)
        return description_.uuid->bytes();
    return {};
}

void VirtualKey::rom_firmware_erased() {
    std::lock_guard lock(firmware_mutex_);
    logger_.info("firmware erased by the ROM bootloader");
    firmware_valid_ = false;
}

void VirtualKey::rom_firmware_installed(const Version& version) {
    std::lock_guard lock(firmware_mutex_);
    logger_.info("firmware {} installed by the ROM bootloader", version.to_string());
    // Also updates the version the CTAPHID link reports, and marks the firmware valid so that the
    // next start leaves the ROM.
    firmware_ = version;
    firmware_valid_ = true;
    link_.set_version(device_version(version));
}

// The ROM's callbacks come from the host's thread while it writes a report: the restart itself
// runs on the key's worker.
void VirtualKey::rom_reset() {
    worker_.post([this] {
        std::lock_guard lock(mutex_);
        // Checked again on the worker: if the key was unplugged or left the ROM in the meantime,
        // the request is dropped.
        if (cable_ && mode_ == KeyMode::Lpc55Bootloader)
            restart_locked(start_mode_locked());
    });
}

void VirtualKey::rom_link_lost() {
    worker_.post([this] {
        std::lock_guard lock(mutex_);
        if (cable_ && mode_ == KeyMode::Lpc55Bootloader) {
            logger_.info("ROM bootloader lost the link");
            restart_locked(start_mode_locked());
        }
    });
}

KeyMode VirtualKey::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::optional<platform::HidDeviceInfo> VirtualKey::device() const {
    std::lock_guard lock(mutex_);
    if (!endpoint_)
        return std::nullopt;
    return endpoint_->info();
}

std::chrono::milliseconds VirtualKey::uptime() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 power_up_);
}

void VirtualKey::set_power_up_age(std::chrono::milliseconds age) {
    std::lock_guard lock(mutex_);
    power_up_ = std::chrono::steady_clock::now() - age;
}

ctaphid::Answer VirtualKey::handle(std::uint8_t command, const Bytes& payload,
                                   ctaphid::Transaction& transaction) {
    // Without the length: that of a request carrying a PIN tells the PIN's.
    logger_.debug("request 0x{:02x}", command);
    // Cleared first so that only a restart asked for during this request is acted on.
    pending_restart_.reset();
    RequestContext context(*this, transaction);
    Bytes answer;
    // SECRETS reaches the applet only on a key that has one; otherwise it falls through to the
    // later checks and ends as INVALID_COMMAND unless it counts as a legacy admin command.
    if (command == ctaphid::command::CBOR)
        answer = ctap2_->handle(payload, context);
    else if (command == SECRETS_COMMAND && secrets_)
        answer = secrets_->handle(payload, context);
    else if (command == ADMIN_COMMAND)
        answer = admin_->handle(payload, context);
    else if (AdminApplet::is_legacy_command(command))
        answer = admin_->run(command, payload, context);
    else
        throw CtapError(ctap_code::INVALID_COMMAND);
    if (!pending_restart_)
        return ctaphid::Answer::reply(command, std::move(answer));

    auto target = *std::exchange(pending_restart_, std::nullopt);
    // mutex_ is taken only after the applet has answered, since the applet may wait for a touch or
    // ask for the uptime, which locks it.
    std::lock_guard lock(mutex_);
    if (cable_) {
        bool to_bootloader = target == Restart::Bootloader;
        bool lpc55 = description_.variant == cantrel::AdminAppVariant::LPC55;
        // A firmware target is resolved again in restart_locked, so an erased or updating key
        // still lands in a bootloader.
        restart_locked(!to_bootloader
                           ? KeyMode::Firmware
                           : (lpc55 ? KeyMode::Lpc55Bootloader : KeyMode::Nrf52Bootloader));
    }
    // A restarting key sends no reply; its device is detached instead.
    return ctaphid::Answer::silent();
}

bool VirtualKey::app_resettable(std::string_view name) const {
    return name == "fido" || (name == "secrets" && secrets_);
}

void VirtualKey::reset_app(std::string_view name) {
    // An applet that cannot reset itself is replaced by a fresh one built from the description.
    if (name == "fido" && !ctap2_->factory_reset())
        ctap2_ = make_ctap2_applet(description_.fido2);
    if (name == "secrets" && secrets_ && !secrets_->factory_reset())
        secrets_ = make_secrets_applet(description_.secrets);
}

void VirtualKey::create_apps() {
    ctap2_ = make_ctap2_applet(description_.fido2);
    // Only a QB3 gets the secrets applet; elsewhere secrets_ stays empty and every use checks for
    // it.
    if (description_.model == Model::QB3)
        secrets_ = make_secrets_applet(description_.secrets);
}

void VirtualKey::reset_all_apps() {
    reset_app("fido");
    reset_app("secrets");
}

void VirtualKey::power_on_locked() {
    // Uptime counts from here, so each power-on restarts it.
    power_up_ = std::chrono::steady_clock::now();
    attach_locked();
}

void VirtualKey::power_off_locked() {
    // Invalidates any power-on still queued by restart_locked.
    ++boot_token_;
    detach_locked();
    link_.reset();
    // The ROM forgets a transfer before the key can show up again.
    if (rom_)
        rom_->power_cycle();
    // Applets are power-cycled later on the worker, outside mutex_.
    worker_.post([this] { power_cycle_applets(); });
}

void VirtualKey::restart_locked(KeyMode target) {
    // Firmware is a request, not a promise: start_mode_locked may send the key to a bootloader
    // instead.
    if (target == KeyMode::Firmware)
        target = start_mode_locked();
    logger_.info("restarting into {}", to_string(target));
    power_off_locked();
    enter_mode_locked(target);
    // Two restarts in quick succession: the first queues a power-on with token n, and the second's
    // power-off makes it n+1, so only the second power-on runs.
    worker_.post_after(description_.reboot_delay, [this, token = boot_token_] {
        std::lock_guard lock(mutex_);
        if (token == boot_token_ && cable_)
            power_on_locked();
    });
}

void VirtualKey::enter_mode_locked(KeyMode mode) {
    // Another mode is another USB device: it shows up under a new path.
    if (mode != mode_)
        ++generation_;
    mode_ = mode;
}

void VirtualKey::attach_locked() {
    auto info = device_info_locked();
    switch (mode_) {
        case KeyMode::Firmware:
            // Firmware answers over the CTAPHID link, the LPC55 bootloader through the ROM;
            // lpc55_rom throws for a key without one.
            endpoint_ = std::make_shared<FirmwareEndpoint>(info, link_);
            break;
        case KeyMode::Lpc55Bootloader:
            endpoint_ = std::make_shared<Lpc55RomEndpoint>(info, lpc55_rom());
            break;
        case KeyMode::Nrf52Bootloader:
            // A serial port, not a HID device.
            endpoint_.reset();
            attach_serial_locked();
            return;
    }
    {
        // Published under output_mutex_ because send_report runs on other threads without mutex_.
        std::lock_guard lock(output_mutex_);
        output_ = endpoint_;
    }
    bus_->attach(endpoint_);
}

void VirtualKey::detach_locked() {
    if (serial_port_) {
        // A serial port exists only in the nRF52 bootloader, where endpoint_ is empty, so it is
        // removed before the early return below.
        serial_bus_->detach(serial_port_->info().port);
        serial_port_.reset();
    }
    {
        std::lock_guard lock(output_mutex_);
        // Cleared before the endpoint is unbound and detached, so later reports are dropped
        // instead of sent.
        output_.reset();
    }
    if (!endpoint_)
        return;
    if (auto firmware = std::dynamic_pointer_cast<FirmwareEndpoint>(endpoint_))
        firmware->unbind();
    if (auto rom = std::dynamic_pointer_cast<Lpc55RomEndpoint>(endpoint_))
        rom->unbind();
    bus_->detach(endpoint_);
    endpoint_.reset();
}

platform::HidDeviceInfo VirtualKey::device_info_locked() const {
    platform::HidDeviceInfo info;
    // The generation makes each mode change or re-enumeration a new path, such as "sim:qb3:3" for
    // key qb3 at generation 3.
    info.path = "sim:" + description_.id + ":" + std::to_string(generation_);
    info.vendor_id = usb_id::VENDOR;
    // The LPC55 bootloader shows no serial number and no FIDO usage page.
    if (mode_ == KeyMode::Lpc55Bootloader) {
        info.product_id = usb_id::QB3_LPC55_BOOTLOADER;
        info.product_string = "Quillbox 3 Bootloader (LPC55)";
        return info;
    }
    bool qb3 = description_.model == Model::QB3;
    info.product_id = qb3 ? usb_id::QB3_FIRMWARE : usb_id::QBPK_FIRMWARE;
    info.product_string = std::string(quillbox::to_string(description_.model));
    // Left empty when the firmware answers UUID with nothing or no uuid is set.
    if (description_.has_uuid && description_.uuid)
        info.serial_number = description_.uuid->to_string();
    info.usage_page = usb_id::FIDO_USAGE_PAGE;
    info.usage = usb_id::FIDO_USAGE_CTAPHID;
    return info;
}

void VirtualKey::send_report(const Bytes& report) {
    std::shared_ptr<HidEndpoint> output;
    {
        std::lock_guard lock(output_mutex_);
        // The pointer is copied and the send happens outside the lock, so a slow send does not
        // hold up attach or detach, and the copy keeps the endpoint alive during it.
        output = output_;
    }
    if (output)
        output->send(report);
}

void VirtualKey::power_cycle_applets() {
    admin_->power_cycle();
    ctap2_->power_cycle();
    if (secrets_)
        secrets_->power_cycle();
}

std::optional<platform::SerialPortInfo> VirtualKey::serial_port() const {
    std::lock_guard lock(mutex_);
    if (!serial_port_)
        return std::nullopt;
    return serial_port_->info();
}

void VirtualKey::attach_serial_locked() {
    // Without a serial bus or a DFU target nothing is attached, and the key shows no device in
    // this mode.
    if (!serial_bus_ || !dfu_)
        return;
    platform::SerialPortInfo identity;
    identity.vendor_id = usb_id::VENDOR;
    identity.product_id =
        description_.model == Model::QB3 ? usb_id::QB3_NRF52_BOOTLOADER : usb_id::QBPK_BOOTLOADER;
    // The bootloader reports the chip's identity, whatever the firmware answers to UUID; one
    // that reports none has an empty serial number.
    if (description_.uuid)
        identity.serial_number = description_.uuid->to_string();
    // Overrides any serial number taken from the uuid.
    if (!description_.bootloader_identity)
        identity.serial_number = "";
    serial_port_ = std::make_unique<nrf52::SerialDfuPort>(
        identity, dfu_,
        [this](nrf52::DfuTarget::Reply::After after, const Version& installed) {
            dfu_link_event(after, installed);
        },
        logger_.child("dfu"));
    serial_bus_->attach(serial_port_->info());
}

void VirtualKey::dfu_link_event(nrf52::DfuTarget::Reply::After after, const Version& installed) {
    // Deferred to the worker, like the ROM's callbacks.
    worker_.post([this, after, installed] {
        bool activated = after == nrf52::DfuTarget::Reply::After::Activate;
        if (activated) {
            {
                std::lock_guard lock(firmware_mutex_);
                firmware_ = installed;
                // The link reports the new version from now on; firmware_mutex_ is released before
                // mutex_ is taken.
                link_.set_version(device_version(installed));
            }
            dfu_->set_running(installed);
            logger_.info("firmware {} installed", installed.to_string());
        } else {
            logger_.info("serial link dropped during the transfer");
        }
        std::lock_guard lock(mutex_);
        // After an activation the key restarts toward firmware, which start_mode_locked may still
        // turn into the bootloader; after a dropped transfer it goes straight back to the nRF52
        // bootloader.
        if (cable_ && mode_ == KeyMode::Nrf52Bootloader)
            restart_locked(activated ? KeyMode::Firmware : KeyMode::Nrf52Bootloader);
    });
}

}  // namespace quillbox::sim
