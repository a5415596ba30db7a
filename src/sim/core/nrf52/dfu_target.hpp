#pragma once
// The request handling of a virtual nRF52 serial DFU bootloader, apart from its wire: objects are
// selected, created, written, checksummed and executed; the init packet is checked on execute
// (type, size, hash type, signature with the key's own keys) and the whole image on the execute
// of its last data object (size and hash). What it has received stays across a dropped link and
// a power cycle, as flash would keep it, so a host can resume.
//
// Faults armed by control commands change single answers: a link dropped after N bytes of
// firmware, a wrong CRC answered once, an MTU or object size out of range, a response replaced
// by an endless frame, a data object refused once. Two last until cleared: answers sent slowly,
// a byte at a time, and no answers at all.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/version.hpp"
#include "sim/core/nrf52/dfu_options.hpp"
#include "sim/core/nrf52/init_packet_reader.hpp"

namespace quillbox::sim::nrf52 {

// Request codes and result codes of serial DFU.
namespace op {
inline constexpr std::uint8_t CREATE = 0x01, SET_PRN = 0x02, CRC = 0x03, EXECUTE = 0x04,
                              SELECT = 0x06, MTU = 0x07, WRITE = 0x08, PING = 0x09,
                              RESPONSE = 0x60;
}
namespace result {
inline constexpr std::uint8_t SUCCESS = 0x01, NOT_SUPPORTED = 0x02, INVALID_PARAMETER = 0x03,
                              INSUFFICIENT_RESOURCES = 0x04, INVALID_OBJECT = 0x05,
                              INVALID_SIGNATURE = 0x06, OPERATION_NOT_PERMITTED = 0x08,
                              OPERATION_FAILED = 0x0A, EXTENDED_ERROR = 0x0B;
}
namespace ext_error {
inline constexpr std::uint8_t INIT_COMMAND_INVALID = 4, FW_VERSION_FAILURE = 5,
                              SIGNATURE_MISSING = 8, WRONG_HASH_TYPE = 9,
                              WRONG_SIGNATURE_TYPE = 11, VERIFICATION_FAILED = 12,
                              INSUFFICIENT_SPACE = 13;
}

class DfuTarget {
  public:
    struct Reply {
        enum class After { Nothing, DropLink, Activate, EndlessFrame };
        std::optional<Bytes> message;  // none for a write without receipt
        After after = After::Nothing;
        Version installed = Version(0, 0, 0);  // with Activate
    };

    DfuTarget(DfuOptions options, Version running);

    // One decoded request.
    Reply handle(ByteView request);

    // The firmware now running (the bootloader compares against it when asked to).
    void set_running(const Version& version);
    // Part of an image received or accepted: the key must start in its bootloader.
    bool update_in_progress() const;
    // The wire's frame limit: the MTU the bootloader works with (not the one it may report).
    std::uint16_t mtu() const { return options_.mtu; }

    // Faults.
    void drop_link_after(std::uint32_t firmware_bytes);
    void answer_wrong_crc_once();
    void report_mtu(std::optional<std::uint16_t> mtu);
    void report_object_size(std::optional<std::uint32_t> size);
    void answer_endless_frame_once();
    // The next execute of a data object fails (OperationFailed); the object stays received.
    void refuse_object_once();
    // Every answer's bytes leave `pause` apart (0: at once again).
    void answer_slowly(std::chrono::milliseconds pause);
    std::chrono::milliseconds byte_pause() const;
    // Requests go unanswered and unhandled.
    void fall_silent();
    void clear_faults();

    // {"command_bytes", "accepted", "firmware_bytes", "executed_bytes", "pending_faults"}; the
    // lasting faults count as pending.
    nlohmann::json describe() const;

  private:
    Reply select(std::uint8_t type);
    Reply create(std::uint8_t type, std::uint32_t size);
    Reply write(ByteView data);
    Reply execute();
    Reply execute_command();
    Reply execute_data();
    Bytes checksum_payload(std::uint32_t offset, std::uint32_t crc);
    std::uint32_t crc_of_current() const;
    std::uint32_t offset_of_current() const;
    void forget_firmware();
    std::optional<std::uint8_t> check_init(const ReceivedInitPacket& init) const;

    const DfuOptions options_;
    mutable std::mutex mutex_;
    Version running_;

    std::uint8_t current_type_ = 0;  // 1 command, 2 data, 0 none selected
    std::uint16_t prn_ = 0;
    std::uint16_t writes_since_receipt_ = 0;

    // "Flash": kept across links and power cycles.
    Bytes command_;
    std::uint32_t command_size_ = 0;
    std::optional<ReceivedInitPacket> accepted_;
    Bytes accepted_raw_;
    Bytes image_;
    std::uint32_t object_start_ = 0;
    std::uint32_t object_size_ = 0;
    std::uint32_t executed_ = 0;

    // Faults.
    std::optional<std::uint32_t> drop_after_;
    bool wrong_crc_ = false;
    std::optional<std::uint16_t> reported_mtu_;
    std::optional<std::uint32_t> reported_object_size_;
    bool endless_frame_ = false;
    bool refuse_object_ = false;
    std::chrono::milliseconds byte_pause_{0};
    bool silent_ = false;
};

}  // namespace quillbox::sim::nrf52
