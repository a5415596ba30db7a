/*
 * Drives MCU boot commands over a protocol object that it owns. Each command goes through
 * process_cmd, which writes the packet, reads one response, records its status and throws only
 * when cmd_exception is set. receive_sb_file first sizes the chunks with a GetProperty query
 * (split_data), then sends the ReceiveSBFile command, then streams the chunks through send_data.
 * send_data handles abort polling, an optional pause after the image header, and the device's
 * final response. reset closes the link and can reopen it after a sleep, but only once enter() has
 * been used; status_code_ holds the last status any of these recorded.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/mcuboot.hpp"

#include <thread>

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/error_codes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/headers.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::lpc55 {

namespace {

const logging::Logger& log() {
    static const logging::Logger instance("quillbox.lpc55.mcuboot");
    return instance;
}

// A tag missing from the CommandTag table is shown as two uppercase hex digits.
std::string command_name(std::uint8_t tag) {
    if (const auto* member = CommandTag().find(tag))
        return member->label;
    return fmt::format("0x{:02X}", tag);
}

// A status missing from the StatusCode table, or listed without a description, gets "Unknown
// Error" followed by the code as eight hex digits.
McuBootCommandError command_error(std::uint8_t tag, std::uint32_t status) {
    const auto* member = StatusCode().find(status);
    std::string description = member && member->description
                                  ? *member->description
                                  : fmt::format("Unknown Error 0x{:08X}", status);
    return McuBootCommandError(command_name(tag), status, description);
}

}  // namespace

// The default sleeper really blocks the thread; tests swap it through set_sleeper so the
// data-phase pause and the reset wait cost nothing.
McuBoot::McuBoot(std::unique_ptr<MbootProtocolBase> interface, bool cmd_exception)
    : interface_(std::move(interface)),
      cmd_exception_(cmd_exception),
      sleeper_([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

void McuBoot::open() {
    log().info("Connect: {}", interface_->to_string());
    try {
        interface_->open();
    } catch (const SPSDKConnectionError& failure) {
        // Prefers the failure's description and falls back to its message, so the connection error
        // always carries some text.
        throw McuBootConnectionError(failure.description().value_or(failure.message()));
    }
}

void McuBoot::close() {
    log().info("Closing: {}", interface_->to_string());
    interface_->close();
}

// Setting reopen_ is what lets reset(…, reopen=true) open the link again; a client opened with
// plain open() throws there instead.
void McuBoot::enter() {
    reopen_ = true;
    open();
}

std::string McuBoot::status_string() const {
    return stringify_status_code(status_code_);
}

// The protocol's read yields either a response or raw data bytes; getting data here means the
// exchange is out of step, so it is an error rather than something to skip.
CmdResponse McuBoot::read_command_response() {
    auto result = interface_->read();
    if (auto* response = std::get_if<CmdResponse>(&result))
        return std::move(*response);
    throw McuBootError("Received a data report where a command response was expected");
}

// The device must already be open. A timeout does not propagate: a host-made response with status
// 10004 stands in for it, so it is recorded and reported like any device status. The status is
// recorded before the optional throw, so status_code() reflects the failure either way.
CmdResponse McuBoot::process_cmd(const CmdPacket& packet) {
    if (!interface_->is_opened()) {
        log().info("TX: Device not opened");
        throw McuBootConnectionError("Device not opened");
    }
    log().debug("TX-PACKET: {}", packet.to_string());
    CmdResponse response;
    try {
        interface_->write_command(packet);
        response = read_command_response();
    } catch (const SPSDKTimeoutError&) {
        record(status_code::NO_RESPONSE);
        log().debug("RX-PACKET: No Response, Timeout Error !");
        response = CmdResponse::no_response(packet.tag());
    }
    log().debug("RX-PACKET: {}", response.to_string());
    record(response.status);
    if (cmd_exception_ && response.status != status_code::SUCCESS)
        throw command_error(packet.tag(), response.status);
    log().info("CMD: Status: {}", status_string());
    return response;
}

// Any non-success status returns nullopt, including the 10004 made up on a timeout. A success
// whose response is of another kind is always thrown, whatever cmd_exception says.
std::optional<std::vector<std::uint32_t>> McuBoot::get_property(std::uint32_t prop_tag,
                                                                std::uint32_t index) {
    const auto* property = PropertyTag().find(prop_tag);
    log().info("CMD: GetProperty({}, index={})",
               property ? property->label : fmt::format("0x{:02X}", prop_tag), index);
    auto response = process_cmd(CmdPacket(command_tag::GET_PROPERTY, 0, {prop_tag, index}));
    if (response.status != status_code::SUCCESS)
        return std::nullopt;
    if (response.kind != CmdResponse::Kind::GetProperty)
        throw McuBootError("Received invalid get-property response: " + response.to_string());
    return response.values;
}

// The chunk size is the smaller of the device's maximum and one frame's payload. For example, a
// device reporting 1024 over the bulk protocol (64 − 4 = 60) gives chunks of 60, so 130 bytes
// become 60, 60 and 10. Empty data yields no chunks.
std::vector<ByteView> McuBoot::split_data(ByteView data) {
    std::size_t size = DEFAULT_MAX_PACKET_SIZE;
    std::optional<std::vector<std::uint32_t>> values;
    // A failed query, including one that cmd_exception turned into a throw, falls back to 32 bytes
    // instead of aborting the upload.
    try {
        values = get_property(property_tag::MAX_PACKET_SIZE);
    } catch (const McuBootError&) {
        values.reset();
    }
    if (values) {
        if (values->empty())
            throw McuBootError("The device reported no max packet size");
        // A size of 0 would make the chunk loop below never advance, so it is refused.
        if (values->front() == 0)
            throw McuBootError("The device reported a max packet size of 0 bytes");
        // A device that takes larger packets takes these too: no chunk is larger than what one
        // of our reports carries.
        const std::size_t limit = interface_->max_payload_size();
        size = std::min<std::size_t>(values->front(), limit);
        if (values->front() > limit)
            log().info("CMD: The device takes packets of {} bytes; one report carries {}",
                       values->front(), limit);
    } else {
        log().warning("CMD: Unable to get MAX PACKET SIZE, using: {}", DEFAULT_MAX_PACKET_SIZE);
    }
    log().info("CMD: Max Packet Size = {}", size);
    std::vector<ByteView> chunks;
    for (std::size_t offset = 0; offset < data.size(); offset += size)
        chunks.push_back(data.subspan(offset, std::min(size, data.size() - offset)));
    return chunks;
}

// The total is summed up front so the progress callback always gets the same denominator.
// NO_COMMAND means no closing response is read.
bool McuBoot::send_data(std::uint8_t command, const std::vector<ByteView>& chunks,
                        const ProgressCallback& progress_callback) {
    if (!interface_->is_opened()) {
        log().info("TX: Device Disconnected");
        throw McuBootConnectionError("Device Disconnected !");
    }
    std::uint64_t total = 0;
    for (const auto& chunk : chunks)
        total += chunk.size();
    std::uint64_t sent = 0;
    const bool response_expected = command != command_tag::NO_COMMAND;
    // Abort polling stays on only for this transfer and is switched off again on every way out.
    interface_->allow_abort = enable_data_abort_;

    std::optional<CmdResponse> response;
    try {
        for (const auto& chunk : chunks) {
            interface_->write_data(chunk);
            sent += chunk.size();
            if (progress_callback)
                progress_callback(sent, total);
            // The pause fires once, on the first chunk that carries the running count past the
            // point. With a point of 96 and chunks of 60, it fires after the second chunk (120 >
            // 96).
            if (pause_point_ && sent > *pause_point_) {
                sleeper_(SECTION_PAUSE);
                pause_point_.reset();
            }
        }
        if (response_expected)
            response = read_command_response();
    } catch (const SPSDKTimeoutError&) {
        interface_->allow_abort = false;
        record(status_code::NO_RESPONSE);
        log().error("RX: No Response, Timeout Error !");
        throw McuBootConnectionError("No Response from Device");
    } catch (const SPSDKError& failure) {
        interface_->allow_abort = false;
        log().error("RX: {}", failure.message());
        if (!response_expected) {
            record(status_code::SEND_OPERATION_CONDITION_ERROR);
            return false;
        }
        // The device said why it stopped in the report that follows.
        response = read_command_response();
    }
    interface_->allow_abort = false;

    // Success needs both an accepted status (when a response exists) and every byte written.
    bool accepted = true;
    if (response) {
        log().debug("RX-PACKET: {}", response->to_string());
        record(response->status);
        if (response->status != status_code::SUCCESS) {
            const auto* member = StatusCode().find(response->status);
            log().debug("CMD: Send Error, {}",
                        member ? member->label : fmt::format("0x{:08X}", response->status));
            if (cmd_exception_)
                throw command_error(command, response->status);
            accepted = false;
        }
    }
    log().info("CMD: Successfully Send {} out of {} Bytes", sent, total);
    return accepted && sent == total;
}

// split_data runs first, so its GetProperty exchange happens before ReceiveSBFile opens the data
// phase. The command's one parameter is the whole image length.
bool McuBoot::receive_sb_file(ByteView data, const ProgressCallback& progress_callback,
                              bool check_errors) {
    log().info("CMD: ReceiveSBfile(data_length={})", data.size());
    auto chunks = split_data(data);
    auto response = process_cmd(CmdPacket(command_tag::RECEIVE_SB_FILE, FLAG_DATA_PHASE,
                                          {static_cast<std::uint32_t>(data.size())}));
    if (response.status != status_code::SUCCESS)
        return false;
    enable_data_abort_ = check_errors;
    pause_point_.reset();
    // The pause point applies only over USB. It is first_boot_tag_block × 16 bytes; block 6, for
    // instance, pauses once more than 96 bytes have gone out. A header that fails to parse, or
    // block 0, just means no pause.
    if (dynamic_cast<const UsbDevice*>(&interface_->device()) != nullptr) {
        try {
            auto header = ImageHeaderV2::parse(data);
            std::size_t point = std::size_t{header.first_boot_tag_block} * 16;
            if (point != 0)
                pause_point_ = point;
        } catch (const SPSDKError&) {
            pause_point_.reset();
        }
    }
    bool result = false;
    try {
        result = send_data(command_tag::RECEIVE_SB_FILE, chunks, progress_callback);
    } catch (...) {
        enable_data_abort_ = false;
        pause_point_.reset();
        throw;
    }
    enable_data_abort_ = false;
    pause_point_.reset();
    return result;
}

// The link is closed whatever the answer. A missing answer counts as success, and the recorded
// 10004 is overwritten with SUCCESS.
bool McuBoot::reset(std::chrono::milliseconds timeout, bool reopen) {
    log().info("CMD: Reset MCU");
    auto response = process_cmd(CmdPacket(command_tag::RESET, 0));
    interface_->close();
    bool result =
        response.status == status_code::SUCCESS || response.status == status_code::NO_RESPONSE;
    if (!result && cmd_exception_)
        throw McuBootConnectionError("Reset command failed");
    if (response.status == status_code::NO_RESPONSE) {
        log().warning("Did not receive response from reset command, ignoring it");
        record(status_code::SUCCESS);
    }
    // Sleeping for `timeout` before opening gives the chip time to come back. A failed open yields
    // false, or a connection error when cmd_exception is set.
    if (reopen) {
        if (!reopen_)
            throw McuBootError("reopen is not supported");
        sleeper_(timeout);
        try {
            interface_->open();
        } catch (const SPSDKError&) {
            if (cmd_exception_)
                throw McuBootConnectionError("reopen failed");
            result = false;
        }
    }
    return result;
}

}  // namespace quillbox::lpc55
