/*
 * Emulates the LPC55 ROM bootloader's HID protocol for one virtual key. receive() unpacks a frame
 * and, under mutex_, hands commands to handle_command and image data to a RomImageReceiver,
 * gathering what the key must hear into Events. The host is called only after the lock is
 * released. Answers leave through deliver(), which the armed faults can silence or delay through
 * the Scheduler; power_cycle() bumps epoch_ so that delayed answers still pending are dropped. A
 * Corrupt, DropLink or AbortData fault fires once, at a chosen byte of the image or by default at
 * its middle.
 */
#include "sim/core/lpc55_rom/lpc55_rom.hpp"

#include <utility>

#include "quillbox/errors.hpp"
#include "sim/core/lpc55_rom/rom_status.hpp"

namespace quillbox::sim {

namespace {

// Report ids: frames from the host carry CMD_OUT or DATA_OUT, and the ROM's answers carry CMD_IN.
constexpr std::uint8_t CMD_OUT = 1;
constexpr std::uint8_t DATA_OUT = 2;
constexpr std::uint8_t CMD_IN = 3;

constexpr std::uint8_t GET_PROPERTY = 0x07;
constexpr std::uint8_t RECEIVE_SB_FILE = 0x08;
constexpr std::uint8_t RESET = 0x0B;
constexpr std::uint8_t GENERIC_RESPONSE = 0xA0;
constexpr std::uint8_t GET_PROPERTY_RESPONSE = 0xA7;
constexpr std::uint8_t DATA_PHASE = 0x01;

constexpr std::uint32_t PROPERTY_CURRENT_VERSION = 1;
constexpr std::uint32_t PROPERTY_MAX_PACKET_SIZE = 11;
constexpr std::uint32_t PROPERTY_UNIQUE_DEVICE_ID = 18;

// The largest image the flash takes.
constexpr std::uint32_t FLASH_SIZE = 630 * 1024;

// `index` counts 4-byte words, so index 1 reads bytes 4 to 7 little-endian.
std::uint32_t word(ByteView data, std::size_t index) {
    std::size_t at = index * 4;
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

void put_word(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// What to tell the key once the ROM's lock is released.
struct Lpc55Rom::Events {
    bool erased = false;
    std::optional<Version> installed;
    bool reset = false;
    bool link_lost = false;
};

Lpc55Rom::Fault Lpc55Rom::fault_from_name(std::string_view name) {
    if (name == "drop-link")
        return Fault::DropLink;
    if (name == "abort-data")
        return Fault::AbortData;
    if (name == "corrupt")
        return Fault::Corrupt;
    throw ValueError("Unknown ROM fault " + std::string(name) +
                     " (known: drop-link, abort-data, corrupt, slow, silent, none)");
}

Lpc55Rom::Lpc55Rom(Lpc55RomOptions options, Host& host, Sender send)
    : options_(std::move(options)),
      host_(host),
      send_(std::move(send)),
      max_packet_size_(options_.max_packet_size) {}

void Lpc55Rom::receive(ByteView report) {
    // A frame: report id, a padding byte, the payload length, the payload.
    if (report.size() < 4)
        return;
    // The payload length is clamped to what the report holds: a 64-byte report claiming 100 yields
    // 60 bytes.
    const std::size_t length = static_cast<std::size_t>(report[2] | report[3] << 8);
    auto payload = report.subspan(4, std::min(length, report.size() - 4));
    Events events;
    std::chrono::milliseconds delay{0};
    Scheduler scheduler;
    {
        std::lock_guard lock(mutex_);
        if (report[0] == CMD_OUT)
            handle_command(payload, events);
        else if (report[0] == DATA_OUT)
            handle_data(payload, events);
        // The delay and scheduler are copied under the lock, because the reset below is scheduled
        // after the lock is released.
        delay = response_delay_;
        scheduler = scheduler_;
    }
    if (events.erased)
        host_.rom_firmware_erased();
    if (events.installed)
        host_.rom_firmware_installed(*events.installed);
    if (events.link_lost)
        host_.rom_link_lost();
    if (events.reset) {
        // A slow ROM answers the reset before it resets.
        if (delay.count() > 0 && scheduler)
            scheduler(delay, [this] { host_.rom_reset(); });
        else
            host_.rom_reset();
    }
}

void Lpc55Rom::power_cycle() {
    std::lock_guard lock(mutex_);
    // Dropping the receiver ends any data phase, clearing erased_ lets the next update report an
    // erase again, and the new epoch voids queued answers.
    receiver_.reset();
    erased_ = false;
    ++epoch_;
}

// Without `at_bytes`, handle_data uses half the image's declared length as the trigger point.
void Lpc55Rom::arm(Fault fault, std::optional<std::size_t> at_bytes) {
    std::lock_guard lock(mutex_);
    armed_ = fault;
    fault_at_ = at_bytes;
}

void Lpc55Rom::set_response_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    response_delay_ = delay;
}

void Lpc55Rom::set_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void Lpc55Rom::clear_faults() {
    std::lock_guard lock(mutex_);
    armed_ = Fault::None;
    fault_at_.reset();
    response_delay_ = std::chrono::milliseconds{0};
    silent_ = false;
}

nlohmann::json Lpc55Rom::describe() const {
    std::lock_guard lock(mutex_);
    // Counts the armed fault, a response delay and silence as one each, so the count ranges from 0
    // to 3.
    const int faults =
        (armed_ != Fault::None ? 1 : 0) + (response_delay_.count() > 0 ? 1 : 0) + (silent_ ? 1 : 0);
    return {{"received_bytes", receiver_ ? receiver_->received() : 0}, {"pending_faults", faults}};
}

void Lpc55Rom::set_scheduler(Scheduler scheduler) {
    std::lock_guard lock(mutex_);
    scheduler_ = std::move(scheduler);
}

void Lpc55Rom::deliver(Bytes report) {
    // Callers hold mutex_ here; only the delayed lambda takes it itself, to compare epochs. The
    // lambda captures `this`, so the ROM has to outlive any scheduled answer.
    if (silent_)
        return;
    if (response_delay_.count() > 0 && scheduler_) {
        // An answer still on its way when the chip loses power is lost with it.
        scheduler_(response_delay_, [this, epoch = epoch_, report = std::move(report)] {
            {
                std::lock_guard lock(mutex_);
                if (epoch != epoch_)
                    return;
            }
            send_(report);
        });
        return;
    }
    send_(report);
}

void Lpc55Rom::set_reported_max_packet_size(std::uint32_t size) {
    std::lock_guard lock(mutex_);
    max_packet_size_ = size;
}

std::uint32_t Lpc55Rom::reported_max_packet_size() const {
    std::lock_guard lock(mutex_);
    return max_packet_size_;
}

// Example: a generic response has two words, so the length byte is 12 and the report is 8 header
// bytes plus 8 parameter bytes.
void Lpc55Rom::respond(std::uint8_t tag, std::initializer_list<std::uint32_t> words) {
    // Frame header, then the packet: tag, flags, reserved, parameter count, parameters.
    Bytes report{CMD_IN, 0, static_cast<std::uint8_t>(4 + 4 * words.size()), 0, tag,
                 0,      0, static_cast<std::uint8_t>(words.size())};
    for (auto value : words)
        put_word(report, value);
    deliver(std::move(report));
}

void Lpc55Rom::generic(std::uint32_t status, std::uint8_t command) {
    respond(GENERIC_RESPONSE, {status, command});
}

void Lpc55Rom::handle_command(ByteView payload, Events& events) {
    if (payload.size() < 4)
        return;
    const std::uint8_t tag = payload[0];
    const std::uint8_t flags = payload[1];
    // The parameter count is capped by the words actually present in the payload.
    const std::size_t count = std::min<std::size_t>(payload[3], (payload.size() - 4) / 4);
    auto params = payload.subspan(4, count * 4);
    // A new command ends a data phase the host gave up on.
    receiver_.reset();
    switch (tag) {
        case GET_PROPERTY: {
            // A missing parameter becomes a property no branch matches, which yields
            // UNKNOWN_PROPERTY.
            const std::uint32_t property = count > 0 ? word(params, 0) : 0xFFFFFFFF;
            if (property == PROPERTY_CURRENT_VERSION) {
                respond(GET_PROPERTY_RESPONSE, {rom_status::SUCCESS, ROM_VERSION});
            } else if (property == PROPERTY_MAX_PACKET_SIZE) {
                respond(GET_PROPERTY_RESPONSE, {rom_status::SUCCESS, max_packet_size_});
            } else if (property == PROPERTY_UNIQUE_DEVICE_ID && host_.rom_uuid()) {
                const auto uuid = *host_.rom_uuid();
                ByteView bytes(uuid);
                respond(GET_PROPERTY_RESPONSE, {rom_status::SUCCESS, word(bytes, 0), word(bytes, 1),
                                                word(bytes, 2), word(bytes, 3)});
            } else {
                respond(GET_PROPERTY_RESPONSE, {rom_status::UNKNOWN_PROPERTY});
            }
            return;
        }
        case RECEIVE_SB_FILE: {
            const std::uint32_t length = count > 0 ? word(params, 0) : 0;
            // The data-phase flag must be set and the length must lie between 1 and FLASH_SIZE.
            if ((flags & DATA_PHASE) == 0 || length == 0 || length > FLASH_SIZE) {
                generic(rom_status::INVALID_ARGUMENT, tag);
                return;
            }
            generic(rom_status::SUCCESS, tag);
            // The receiver is created only after the success answer has been queued.
            receiver_ = std::make_unique<RomImageReceiver>(options_, length);
            return;
        }
        case RESET:
            generic(rom_status::SUCCESS, tag);
            events.reset = true;
            return;
        default:
            generic(rom_status::UNKNOWN_COMMAND, tag);
            return;
    }
}

void Lpc55Rom::end_data_phase(std::uint32_t status, Events& events) {
    // A zero-length frame tells the host that the ROM stopped listening; the status follows.
    deliver(Bytes{CMD_IN, 0, 0, 0});
    generic(status, RECEIVE_SB_FILE);
    // An image refused after its signature held leaves the firmware erased, which the key hears
    // once.
    if (receiver_->firmware_touched() && !erased_) {
        erased_ = true;
        events.erased = true;
    }
    receiver_.reset();
}

void Lpc55Rom::handle_data(ByteView payload, Events& events) {
    if (!receiver_)
        return;  // no data phase: the ROM ignores stray data
    // Example: a 1000-byte image with no position armed gives point 500.
    const std::size_t point = fault_at_.value_or(receiver_->length() / 2);
    Bytes flipped;
    // Fires on the chunk that spans the point: with 480 bytes received and 56 arriving,
    // payload[20] gets its lowest bit flipped, and only once.
    if (armed_ == Fault::Corrupt && receiver_->received() <= point &&
        receiver_->received() + payload.size() > point) {
        armed_ = Fault::None;
        flipped.assign(payload.begin(), payload.end());
        flipped[point - receiver_->received()] ^= 0x01;
        payload = flipped;
    }
    auto refused = receiver_->take(payload);
    // The erase is reported as soon as the prefix is accepted, without waiting for the image to
    // complete.
    if (receiver_->firmware_touched() && !erased_) {
        erased_ = true;
        events.erased = true;
    }
    if (refused) {
        end_data_phase(*refused, events);
        return;
    }
    // These faults fire once the point is reached but only while the image is incomplete; an image
    // finished earlier is judged normally.
    if ((armed_ == Fault::DropLink || armed_ == Fault::AbortData) && !receiver_->complete() &&
        receiver_->received() >= point) {
        auto fault = std::exchange(armed_, Fault::None);
        if (fault == Fault::AbortData) {
            end_data_phase(rom_status::ABORT_DATA_PHASE, events);
        } else {
            // A dropped link sends no answer at all; the receiver is discarded and the key is told
            // the link is gone.
            receiver_.reset();
            events.link_lost = true;
        }
        return;
    }
    if (receiver_->complete()) {
        auto status = receiver_->finish();
        generic(status, RECEIVE_SB_FILE);
        // Only a successful verdict hands the image's version to the key.
        if (status == rom_status::SUCCESS)
            events.installed = receiver_->version();
        receiver_.reset();
    }
}

}  // namespace quillbox::sim
