/*
 * Host side of the nRF52 serial DFU exchange. DFUAdapter SLIP-frames each message onto a platform
 * serial port and reads answers back byte by byte until a frame ends, within a silence limit and
 * an overall deadline. DfuTransportSerial waits until the port is listed, checks whose it is,
 * opens it, optionally pings, sets the receipt-notification interval and reads the MTU. Every send
 * goes through adapter(), which throws unless open() has succeeded. The init packet travels as one
 * command object and the firmware as data objects; each object is streamed in MTU-sized writes,
 * checked by CRC and offset, then executed, and both sends resume from what the bootloader already
 * holds when its CRC matches.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/dfu_transport_serial.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quillbox/cancellation.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/lister/device_lister.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/util/crc32.hpp"

namespace quillbox::cantrel::nrf52 {

namespace {

using Clock = std::chrono::steady_clock;

// Object type bytes sent in ReadObject and CreateObject requests.
constexpr std::uint8_t COMMAND_OBJECT = 1;
constexpr std::uint8_t DATA_OBJECT = 2;

// Texts indexed by the code byte that follows an ExtendedError result; extended_error_text covers
// codes past the table's 15 entries.
constexpr std::array<const char*, 15> EXT_ERROR_CODE = {
    "No extended error code has been set. This error indicates an implementation problem.",
    "Invalid error code. This error code should never be used outside of development.",
    "The format of the command was incorrect. This error code is not used in the current "
    "implementation, because @ref NRF_DFU_RES_CODE_OP_CODE_NOT_SUPPORTED and @ref "
    "NRF_DFU_RES_CODE_INVALID_PARAMETER cover all possible format errors.",
    "The command was successfully parsed, but it is not supported or unknown.",
    "The init command is invalid. The init packet either has an invalid update type or it is "
    "missing required fields for the update type (for example, the init packet for a SoftDevice "
    "update is missing the SoftDevice size field).",
    "The firmware version is too low. For an application, the version must be greater than or "
    "equal to the current application. For a bootloader, it must be greater than the current "
    "version. This requirement prevents downgrade attacks.",
    "The hardware version of the device does not match the required hardware version for the "
    "update.",
    "The array of supported SoftDevices for the update does not contain the FWID of the current "
    "SoftDevice.",
    "The init packet does not contain a signature, but this bootloader requires all updates to "
    "have one.",
    "The hash type that is specified by the init packet is not supported by the DFU bootloader.",
    "The hash of the firmware image cannot be calculated.",
    "The type of the signature is unknown or not supported by the DFU bootloader.",
    "The hash of the received firmware image does not match the hash in the init packet.",
    "The available space on the device is insufficient to hold the firmware.",
    "The requested firmware to update was already present on the system.",
};

// The word printed for a result code the table lacks.
constexpr const char* UNKNOWN_RESULT = "UNKNOWN";

// An arbitrary byte may be cast to ResCode; a value none of the cases names leaves the switch and
// is reported as UNKNOWN.
const char* result_name(std::uint8_t code) {
    switch (static_cast<ResCode>(code)) {
        case ResCode::InvalidCode:
            return "InvalidCode";
        case ResCode::Success:
            return "Success";
        case ResCode::NotSupported:
            return "NotSupported";
        case ResCode::InvalidParameter:
            return "InvalidParameter";
        case ResCode::InsufficientResources:
            return "InsufficientResources";
        case ResCode::InvalidObject:
            return "InvalidObject";
        case ResCode::InvalidSignature:
            return "InvalidSignature";
        case ResCode::UnsupportedType:
            return "UnsupportedType";
        case ResCode::OperationNotPermitted:
            return "OperationNotPermitted";
        case ResCode::OperationFailed:
            return "OperationFailed";
        case ResCode::ExtendedError:
            return "ExtendedError";
    }
    return UNKNOWN_RESULT;
}

// Used only to name a request in error messages.
const char* request_name(OpCode code) {
    switch (code) {
        case OpCode::CreateObject:
            return "CreateObject";
        case OpCode::SetPRN:
            return "SetPRN";
        case OpCode::CalcChecSum:
            return "CalcChecSum";
        case OpCode::Execute:
            return "Execute";
        case OpCode::ReadError:
            return "ReadError";
        case OpCode::ReadObject:
            return "ReadObject";
        case OpCode::GetSerialMTU:
            return "GetSerialMTU";
        case OpCode::WriteObject:
            return "WriteObject";
        case OpCode::Ping:
            return "Ping";
        case OpCode::Response:
            return "Response";
    }
    return UNKNOWN_RESULT;
}

// Appended to errors about writing or about missing checksum answers; its base address comes from
// settings.
std::string msd_hint() {
    return ". If MSD is enabled on the target device, try to disable it ref. " +
           settings().debug_probe_wiki_url + "/index.php?title=J-Link-OB_SAM3U";
}

// Callers pass at least 4 bytes: required_response enforces 12 for select_object, and receipts are
// checked for 8 bytes.
std::uint32_t read_le32(ByteView data) {
    return std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
           std::uint32_t(data[3]) << 24;
}

void append_le32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The lister's ids are lower-cased so that, e.g., vendor "1915" and product "521F" give
// "1915:521f" and match.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The vendor:product ids of the serial DFU bootloaders this transport was made for.
bool known_bootloader_ids(const EnumeratedDevice& device) {
    auto ids = lower(device.vendor_id) + ":" + lower(device.product_id);
    return ids == "1915:521f" || ids == "1366:0105" || ids == "1366:1015";
}

}  // namespace

std::string extended_error_text(std::uint8_t code) {
    // Codes 0 to 14 index the table; code 20 gives "Unsupported extended error type 20".
    if (code < EXT_ERROR_CODE.size())
        return EXT_ERROR_CODE[code];
    return fmt::format("Unsupported extended error type {}", code);
}

AnswerTimeout::AnswerTimeout(std::chrono::milliseconds deadline) {
    // The deadline is printed in seconds with one decimal: 30000 ms gives "30.0 s".
    set_message(fmt::format("The bootloader did not complete its answer within {:.1f} s",
                            std::chrono::duration<double>(deadline).count()));
}

// --- DFUAdapter ---

DFUAdapter::DFUAdapter(platform::SerialPort& port, const logging::Logger& logger, ReadLimits limits,
                       CancelCheck cancelled)
    : port_(port), logger_(logger), limits_(limits), cancelled_(std::move(cancelled)) {}

void DFUAdapter::send_message(ByteView message) {
    logger_.traffic("SLIP: --> {}", message);
    // encoded_ is cleared and refilled on each call, so its buffer is reused. An IoError from the
    // port becomes a NordicSemiException with the hint appended.
    encoded_.clear();
    Slip::encode_into(message, encoded_);
    try {
        port_.write(encoded_);
    } catch (const IoError& e) {
        throw NordicSemiException(
            fmt::format("Writing to serial port failed: {}{}", e.what(), msd_hint()));
    }
}

void DFUAdapter::throw_if_cancelled() const {
    if (cancelled_ && cancelled_())
        throw CancelledError();
}

std::optional<Bytes> DFUAdapter::get_message() {
    // An answer can only follow a request that went out.
    try {
        port_.flush();
    } catch (const IoError& e) {
        throw NordicSemiException(
            fmt::format("Writing to serial port failed: {}{}", e.what(), msd_hint()));
    }
    // One deadline covers the whole answer, however much traffic arrives. pending_ and next_ are
    // members, so bytes read past one frame's end are decoded by the next call.
    const auto deadline = Clock::now() + limits_.deadline;
    Bytes decoded;
    auto state = Slip::SLIP_STATE_DECODING;
    // Silence is counted in polls, not clock time: each empty read counts as one poll period, and
    // open() sets the port's read timeout to that period. With a 1000 ms silence and a 100 ms
    // poll, ten empty reads in a row return nothing.
    std::chrono::milliseconds silent{0};
    while (true) {
        if (next_ == pending_.size()) {
            // Cancellation and the deadline are checked only when the buffered bytes run out, i.e.
            // before each port read.
            throw_if_cancelled();
            if (Clock::now() >= deadline)
                throw AnswerTimeout(limits_.deadline);
            try {
                pending_ = port_.read(4096);
            } catch (const IoError& e) {
                throw NordicSemiException(
                    fmt::format("Reading from serial port failed: {}", e.what()));
            }
            next_ = 0;
            if (pending_.empty()) {
                // Each empty read waited one poll.
                silent += limits_.poll;
                if (silent >= limits_.silence)
                    return std::nullopt;
                continue;
            }
            // Any data resets the silence count, so only consecutive empty reads end the wait.
            silent = std::chrono::milliseconds{0};
        }
        // A true return ends the frame, and `decoded` is returned as one message.
        if (Slip::decode_add_byte(pending_[next_++], decoded, state)) {
            logger_.traffic("SLIP: <-- {}", decoded);
            return decoded;
        }
        // The limit starts at MAX_MESSAGE_BEFORE_MTU; get_mtu raises it once the MTU is known.
        if (decoded.size() > limits_.max_message) {
            // Line noise, or a message no request has: skip to its end and read on.
            logger_.debug("Serial: Dropping a message longer than {} bytes", limits_.max_message);
            decoded.clear();
            state = Slip::SLIP_STATE_CLEARING_INVALID_PACKET;
        }
    }
}

// --- DfuTransportSerial ---

DfuTransportSerial::DfuTransportSerial(std::string com_port, std::uint32_t baud_rate,
                                       bool flow_control, std::chrono::milliseconds timeout,
                                       std::uint16_t prn, bool do_ping)
    : com_port_(std::move(com_port)),
      baud_rate_(baud_rate),
      flow_control_(flow_control),
      timeout_(timeout),
      prn_(prn),
      do_ping_(do_ping),
      logger_("quillbox.cantrel.bootloader.nrf52_upload.dfu.dfu_transport_serial") {}

DfuTransportSerial::~DfuTransportSerial() {
    // Closing here releases the port when a send throws and the transport goes out of scope.
    close();
}

void DfuTransportSerial::open() {
    std::optional<EnumeratedDevice> listed;
    try {
        // The port must first appear in the device listing; an IoError from the lister becomes the
        // same "could not be opened" error as one from the open itself.
        listed = wait_until_listed();
    } catch (const IoError& e) {
        throw NordicSemiException(
            fmt::format("Serial port could not be opened on {}. Reason: {}", com_port_, e.what()));
    }
    // With a port check set, it runs here and may throw before the port is opened.
    check_listing(listed);
    try {
        platform::SerialPortSettings port_settings;
        port_settings.baud_rate = baud_rate_;
        port_settings.rts_cts = flow_control_;
        // The read timeout is capped at CANCEL_POLL, so a blocking read returns often enough for
        // cancel checks.
        port_settings.read_timeout = std::min(read_timeout_, CANCEL_POLL);
        auto serial = platform::current().serial;
        if (!serial)
            throw IoError("This platform has no serial ports");
        port_ = serial->open(com_port_, port_settings);
    } catch (const IoError& e) {
        throw NordicSemiException(
            fmt::format("Serial port could not be opened on {}. Reason: {}", com_port_, e.what()));
    }
    // The port may have changed hands between the listing and the opening.
    if (port_check_) {
        try {
            port_check_(DeviceLister().get_device(com_port_));
        } catch (...) {
            // The port is closed before the check's exception goes on, so a refused port is not
            // left open.
            close();
            throw;
        }
    }
    ReadLimits limits;
    limits.max_message = MAX_MESSAGE_BEFORE_MTU;
    limits.silence = read_timeout_;
    limits.poll = std::min(read_timeout_, CANCEL_POLL);
    // The settings value is in seconds as a double; 2.5 becomes 2500 ms.
    limits.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(settings().dfu_answer_timeout_s));
    // The adapter keeps references to *port_ and logger_, so it must go before port_, which
    // close() ensures.
    adapter_ = std::make_unique<DFUAdapter>(*port_, logger_, limits, cancelled_);

    // Pings repeat until one is answered. The timeout is only checked after a failed ping, so at
    // least one ping is always sent, and each ping can itself wait for a silence or the answer
    // deadline.
    if (do_ping_) {
        auto deadline = Clock::now() + timeout_;
        bool answered = false;
        while (!answered) {
            answered = ping();
            if (!answered && Clock::now() >= deadline)
                throw NordicSemiException("No ping response after opening COM port");
        }
    }
    // set_prn has to come before get_mtu: until get_mtu raises the message limit, answers are
    // capped at MAX_MESSAGE_BEFORE_MTU.
    set_prn();
    get_mtu();
}

void DfuTransportSerial::close() {
    // The adapter is reset first because it refers to *port_. A second call finds both empty and
    // does nothing.
    adapter_.reset();
    if (port_) {
        port_->close();
        port_.reset();
    }
}

std::optional<EnumeratedDevice> DfuTransportSerial::wait_until_listed() {
    auto deadline = Clock::now() + timeout_;
    std::optional<EnumeratedDevice> device;
    DeviceLister lister;
    // The loop body runs at least once, so there is always one listing poll and one sleep, even
    // with a zero timeout. Without a listing, the result is absent when the timeout ends.
    do {
        // The pause in slices, so that a cancel is seen soon.
        for (auto slept = std::chrono::milliseconds{0}; slept < listing_poll_;
             slept += CANCEL_POLL) {
            if (cancelled_ && cancelled_())
                throw CancelledError();
            std::this_thread::sleep_for(std::min(CANCEL_POLL, listing_poll_ - slept));
        }
        device = lister.get_device(com_port_);
    } while (!device && Clock::now() < deadline);
    return device;
}

void DfuTransportSerial::check_listing(const std::optional<EnumeratedDevice>& listed) const {
    // A set port check decides alone and may throw on an absent listing. Without one, unknown ids
    // are only logged, and an absent listing passes silently so open() still tries the port.
    if (port_check_) {
        port_check_(listed);
        return;
    }
    if (listed && !known_bootloader_ids(*listed))
        logger_.info(
            "Serial: Device is either not in bootloader mode, or using an unsupported "
            "bootloader.");
}

bool DfuTransportSerial::ping() {
    // The id wraps from 255 to 0. Missing, short or foreign answers give false, so open() simply
    // pings again.
    ping_id_ = static_cast<std::uint8_t>(ping_id_ + 1);
    send(std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(OpCode::Ping), ping_id_});
    std::optional<Bytes> response;
    try {
        response = adapter().get_message();
    } catch (const AnswerTimeout& late) {
        logger_.debug("Serial: {}", late.what());
        return false;
    }
    if (!response || response->empty()) {
        logger_.debug("Serial: No ping response");
        return false;
    }
    const auto& r = *response;
    if (r[0] != static_cast<std::uint8_t>(OpCode::Response)) {
        logger_.debug("Serial: No Response: 0x{:02X}", r[0]);
        return false;
    }
    if (r.size() < 3) {
        logger_.debug("Serial: Short ping response of {} bytes", r.size());
        return false;
    }
    if (r[1] != static_cast<std::uint8_t>(OpCode::Ping)) {
        logger_.debug("Serial: Unexpected Executed OP_CODE.\nExpected: 0x{:02X} Received: 0x{:02X}",
                      static_cast<std::uint8_t>(OpCode::Ping), r[1]);
        return false;
    }
    // Any refusal still shows that the bootloader runs.
    if (r[2] != static_cast<std::uint8_t>(ResCode::Success))
        return true;
    // A successful answer has to echo the current id, so an answer to an earlier ping with an
    // older id gives false.
    return r.size() >= 4 && r[3] == ping_id_;
}

void DfuTransportSerial::set_prn() {
    logger_.debug("Serial: Set Packet Receipt Notification {}", prn_);
    // PRN is sent as two little-endian bytes: 0x0102 goes as 02 01. The answer's payload is
    // ignored, and a silent bootloader is accepted here.
    send(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(OpCode::SetPRN),
                                     static_cast<std::uint8_t>(prn_),
                                     static_cast<std::uint8_t>(prn_ >> 8)});
    get_response(OpCode::SetPRN);
}

void DfuTransportSerial::get_mtu() {
    send(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(OpCode::GetSerialMTU)});
    auto answer = required_response(OpCode::GetSerialMTU, 2);
    // The MTU arrives as 2 little-endian bytes.
    mtu_ = static_cast<std::uint16_t>(answer[0] | answer[1] << 8);
    if (mtu_ < MIN_MTU)
        throw NordicSemiException(
            fmt::format("The bootloader reported a serial MTU of {} bytes; at least {} are needed",
                        mtu_, MIN_MTU));
    // The larger of MTU and LONGEST_ANSWER is used, so answers longer than the MTU still fit.
    adapter().set_max_message(std::max<std::size_t>(mtu_, LONGEST_ANSWER));
}

DfuTransportSerial::ObjectState DfuTransportSerial::select_object(std::uint8_t object_type) {
    logger_.debug("Serial: Selecting Object: type:{}", object_type);
    send(std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(OpCode::ReadObject), object_type});
    // The 12 bytes are max_size, offset and crc in that order, each little-endian.
    auto answer = required_response(OpCode::ReadObject, 12);
    ObjectState state{read_le32(answer), read_le32(ByteView(answer).subspan(4)),
                      read_le32(ByteView(answer).subspan(8))};
    logger_.debug("Serial: Object selected:  max_size:{} offset:{} crc:{}", state.max_size,
                  state.offset, state.crc);
    // A zero maximum is refused because send_firmware divides by it and steps through the firmware
    // by it.
    if (state.max_size == 0)
        throw NordicSemiException("The bootloader reported a maximum object size of 0 bytes");
    return state;
}

void DfuTransportSerial::create_object(std::uint8_t object_type, std::uint32_t size) {
    // A 6-byte request: op code, object type, then the size as little-endian 32 bits.
    Bytes request{static_cast<std::uint8_t>(OpCode::CreateObject), object_type};
    append_le32(request, size);
    send(request);
    get_response(OpCode::CreateObject);
}

void DfuTransportSerial::execute() {
    send(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(OpCode::Execute)});
    get_response(OpCode::Execute);
}

std::uint32_t DfuTransportSerial::stream_data(ByteView data, std::uint32_t crc,
                                              std::uint32_t offset) {
    logger_.debug("Serial: Streaming Data: len:{0} offset:{1} crc:0x{2:08X}", data.size(), offset,
                  crc);
    // Room for a message whose every byte is escaped, with its code byte and the final END.
    const std::size_t payload = (mtu_ - 1u) / 2u - 1u;
    std::uint16_t written = 0;
    for (std::size_t start = 0; start < data.size(); start += payload) {
        auto slice = data.subspan(start, std::min(payload, data.size() - start));
        write_message_.assign(1, static_cast<std::uint8_t>(OpCode::WriteObject));
        write_message_.insert(write_message_.end(), slice.begin(), slice.end());
        send(write_message_);
        // The CRC runs on from the caller's value, so it covers everything the bootloader has
        // received, not just this call's data.
        crc = util::crc32(slice, crc);
        offset += static_cast<std::uint32_t>(slice.size());
        // With prn_ non-zero, the bootloader sends an offset and CRC receipt after every prn_
        // writes; 0 turns receipts off.
        if (prn_ != 0 && ++written == prn_) {
            written = 0;
            auto receipt = get_response(OpCode::CalcChecSum);
            if (!receipt)
                throw NordicSemiException("Did not receive checksum response from DFU target" +
                                          msd_hint());
            if (receipt->size() < 8)
                throw NordicSemiException(fmt::format(
                    "The bootloader's answer to CalcChecSum is {} bytes long; 8 are needed",
                    receipt->size()));
            if (read_le32(ByteView(*receipt).subspan(4)) != crc)
                throw ValidationException(
                    fmt::format("Failed CRC validation.\nExpected: {} Received: {}.", crc,
                                read_le32(ByteView(*receipt).subspan(4))));
            // Checked after the CRC; a mismatch in either throws ValidationException, so callers
            // can resend.
            if (read_le32(*receipt) != offset)
                throw ValidationException(
                    fmt::format("Failed offset validation.\nExpected: {} Received: {}.", offset,
                                read_le32(*receipt)));
        }
    }
    // A final checksum is always requested, even when the last write has just been confirmed by a
    // receipt.
    calculate_checksum_and_validate(crc, offset);
    return crc;
}

void DfuTransportSerial::calculate_checksum_and_validate(std::uint32_t crc, std::uint32_t offset) {
    send(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(OpCode::CalcChecSum)});
    auto answer = get_response(OpCode::CalcChecSum);
    if (!answer)
        throw NordicSemiException("Did not receive checksum response from DFU target" + msd_hint());
    if (answer->size() < 8)
        throw NordicSemiException(
            fmt::format("The bootloader's answer to CalcChecSum is {} bytes long; 8 are needed",
                        answer->size()));
    // The answer carries the offset first, then the CRC, each little-endian.
    auto reported_offset = read_le32(*answer);
    auto reported_crc = read_le32(ByteView(*answer).subspan(4));
    if (reported_crc != crc)
        throw ValidationException(
            fmt::format("Failed CRC validation.\nExpected: {} Received: {}.", crc, reported_crc));
    if (reported_offset != offset)
        throw ValidationException(fmt::format(
            "Failed offset validation.\nExpected: {} Received: {}.", offset, reported_offset));
}

void DfuTransportSerial::send_init_packet(ByteView init_packet) {
    auto selected = select_object(COMMAND_OBJECT);
    if (init_packet.size() > selected.max_size)
        throw NordicSemiException("Init command is too long");

    // The bootloader may already hold part or all of this very packet.
    if (selected.offset != 0 && selected.offset <= init_packet.size() &&
        util::crc32(init_packet.first(selected.offset)) == selected.crc) {
        bool resumed = true;
        if (selected.offset < init_packet.size()) {
            try {
                stream_data(init_packet.subspan(selected.offset), selected.crc, selected.offset);
            } catch (const ValidationException&) {
                // Only a validation failure falls back to a full resend; any other error
                // propagates.
                resumed = false;
            }
        }
        if (resumed) {
            execute();
            return;
        }
    }

    create_object(COMMAND_OBJECT, static_cast<std::uint32_t>(init_packet.size()));
    try {
        stream_data(init_packet, 0, 0);
    } catch (const ValidationException&) {
        // A validation failure on a fresh send is final.
        throw NordicSemiException("Failed to send init packet");
    }
    execute();
}

void DfuTransportSerial::send_firmware(ByteView firmware) {
    auto selected = select_object(DATA_OBJECT);
    const std::uint32_t object_size = selected.max_size;
    std::uint32_t offset = selected.offset;
    std::uint32_t crc = selected.crc;
    if (offset > firmware.size())
        throw NordicSemiException(fmt::format(
            "The bootloader reported {} bytes of firmware received, but the firmware has {}",
            offset, firmware.size()));

    if (offset != 0) {
        // Example with 4096-byte objects: at offset 5000 the remainder is 904. If the CRC of the
        // first 5000 bytes mismatches, offset drops to 4096. At offset 8192 with a mismatch the
        // remainder is 0, so a whole object is dropped, back to 4096.
        const std::uint32_t remainder = offset % object_size;
        bool execute_resumed = true;
        if (util::crc32(firmware.first(offset)) != crc) {
            // The current object is damaged: send it again from its start.
            offset -= remainder != 0 ? remainder : object_size;
            crc = util::crc32(firmware.first(offset));
            execute_resumed = false;
        } else if (remainder != 0 && offset != firmware.size()) {
            // The rest fills the current object to its boundary: 4096 - 904 = 3192 bytes, or fewer
            // at the firmware's end.
            auto rest = firmware.subspan(
                offset, std::min<std::size_t>(object_size - remainder, firmware.size() - offset));
            try {
                crc = stream_data(rest, crc, offset);
                offset += static_cast<std::uint32_t>(rest.size());
            } catch (const ValidationException&) {
                offset -= remainder;
                crc = util::crc32(firmware.first(offset));
                execute_resumed = false;
            }
        }
        // A matching CRC with a full object, or with all the firmware, is executed without
        // streaming anything. The first progress event reports the whole resumed offset, so the
        // running count starts at the bytes already held.
        if (execute_resumed) {
            execute();
            send_event(DfuEvent::PROGRESS_EVENT, offset);
        }
    }

    try {
        // Here offset lies on an object boundary or at the firmware's end, so each new object
        // lines up with the bootloader's objects; the CRC keeps running over the whole firmware.
        for (std::size_t start = offset; start < firmware.size(); start += object_size) {
            auto slice = firmware.subspan(
                start, std::min<std::size_t>(object_size, firmware.size() - start));
            create_object(DATA_OBJECT, static_cast<std::uint32_t>(slice.size()));
            crc = stream_data(slice, crc, static_cast<std::uint32_t>(start));
            execute();
            // Each executed object reports its own size as the progress increment.
            send_event(DfuEvent::PROGRESS_EVENT, slice.size());
        }
    } catch (const ValidationException&) {
        // A validation failure in any object ends the transfer.
        throw NordicSemiException("Failed to send firmware");
    }
}

void DfuTransportSerial::send(ByteView message) {
    adapter().send_message(message);
}

DFUAdapter& DfuTransportSerial::adapter() {
    // Throws before open() has set up the adapter and after close().
    if (!adapter_)
        throw NordicSemiException("The serial port is not open");
    return *adapter_;
}

std::optional<Bytes> DfuTransportSerial::get_response(OpCode request) {
    // Absent only when the bootloader stayed silent or sent an empty frame. An answer reads:
    // Response code, request code, result byte, then payload; only the payload is returned.
    auto message = adapter().get_message();
    if (!message || message->empty())
        return std::nullopt;
    const auto& m = *message;
    const auto code = static_cast<std::uint8_t>(request);
    if (m[0] != static_cast<std::uint8_t>(OpCode::Response))
        throw NordicSemiException(fmt::format("No Response: 0x{:02X}", m[0]));
    // A one-byte answer passes this check and is rejected by the length check that follows.
    if (m.size() >= 2 && m[1] != code)
        throw NordicSemiException(fmt::format(
            "Unexpected Executed OP_CODE.\nExpected: 0x{:02X} Received: 0x{:02X}", code, m[1]));
    if (m.size() < 3)
        throw NordicSemiException(
            fmt::format("The bootloader's answer to {} is {} bytes long; at least 3 are needed",
                        request_name(request), m.size()));
    if (m[2] == static_cast<std::uint8_t>(ResCode::Success))
        return Bytes(m.begin() + 3, m.end());
    if (m[2] == static_cast<std::uint8_t>(ResCode::ExtendedError)) {
        // The extended code byte comes right after the result and indexes EXT_ERROR_CODE.
        if (m.size() < 4)
            throw NordicSemiException("Extended Error without its code");
        throw NordicSemiException(
            fmt::format("Extended Error 0x{:02X}: {}", m[3], extended_error_text(m[3])));
    }
    throw NordicSemiException(fmt::format("Response Code {}", result_name(m[2])));
}

Bytes DfuTransportSerial::required_response(OpCode request, std::size_t length) {
    auto answer = get_response(request);
    // Silence is an error here, and the payload must hold at least `length` bytes, so callers can
    // read fixed fields without their own checks.
    if (!answer)
        throw NordicSemiException(
            fmt::format("Did not receive a response to {} from DFU target", request_name(request)));
    if (answer->size() < length)
        throw NordicSemiException(
            fmt::format("The bootloader's answer to {} is {} bytes long; {} are needed",
                        request_name(request), answer->size(), length));
    return std::move(*answer);
}

}  // namespace quillbox::cantrel::nrf52
