/*
 * Implements USB HID framing for MCU boot. Commands and data chunks are wrapped by frame and
 * written as one report each. read takes one report of up to 1024 bytes, checks its header,
 * decodes CMD_IN payloads as command responses and returns any other payload as raw bytes. When
 * allow_abort is set, a short read before each data frame looks for a report from the device, and
 * finding one ends the transfer with McuBootDataAbortError.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/protocol.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::lpc55 {

namespace {

const logging::Logger& log() {
    static const logging::Logger instance("quillbox.lpc55.protocol");
    return instance;
}

}  // namespace

const SpsdkEnum& ReportId() {
    static const SpsdkEnum table("ReportId", {{1, "CMD_OUT", std::nullopt},
                                              {2, "DATA_OUT", std::nullopt},
                                              {3, "CMD_IN", std::nullopt},
                                              {4, "DATA_IN", std::nullopt}});
    return table;
}

std::string MbootProtocolBase::to_string() const {
    return fmt::format("identifier='{}', device={}", identifier_, device().to_string());
}

// The length field is 16 bits, hence the 0xFFFF limit. Byte 1 stays zero. For example, a 60-byte
// CMD_OUT payload gets the header 01 00 3C 00.
Bytes MbootBulkProtocol::frame(std::uint8_t report_id, ByteView payload) {
    if (payload.size() > 0xFFFF)
        throw SPSDKValueError(fmt::format("Frame payload too long: {} bytes", payload.size()));
    Bytes out(FRAME_HEADER_SIZE + payload.size());
    out[0] = report_id;
    out[2] = static_cast<std::uint8_t>(payload.size());
    out[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), out.begin() + FRAME_HEADER_SIZE);
    return out;
}

void MbootBulkProtocol::send_frame(std::uint8_t report_id, ByteView payload) {
    auto report = frame(report_id, payload);
    // Checking the level first avoids hex-formatting every report when debug logging is off.
    if (log().enabled(logging::Level::Debug))
        log().debug("OUT[{}]: {}", report.size(), hex_pairs(report));
    device_->write(report);
}

void MbootBulkProtocol::write_command(const CmdPacketBase& packet) {
    // Unpadded, because the frame's length field already says where the packet ends.
    auto payload = packet.to_bytes(false);
    if (payload.empty())
        throw SPSDKAttributeError("Incorrect packet type");
    send_frame(report_id::CMD_OUT, payload);
}

void MbootBulkProtocol::write_data(ByteView data) {
    if (allow_abort)
        poll_for_abort();
    send_frame(report_id::DATA_OUT, data);
}

// Any report arriving within the short timeout counts as an abort, whatever its content. A timeout
// means nothing is waiting, and other read errors become connection errors.
void MbootBulkProtocol::poll_for_abort() {
    Bytes report;
    try {
        report = device_->read(READ_SIZE, ABORT_POLL_TIMEOUT);
    } catch (const SPSDKTimeoutError&) {
        return;  // the normal case: nothing from the device
    } catch (const Error& failure) {
        throw McuBootConnectionError(failure.message());
    }
    log().debug("Read {} bytes of abort data", report.size());
    log().debug("{}", hex_pairs(report));
    throw McuBootDataAbortError();
}

// The length argument is ignored; one report of up to READ_SIZE bytes is read and its own length
// field decides the payload.
ReadResult MbootBulkProtocol::read(std::size_t) {
    auto report = device_->read(READ_SIZE);
    if (log().enabled(logging::Level::Debug))
        log().debug("IN [{}]: {}", report.size(), hex_pairs(report));
    if (report.size() < FRAME_HEADER_SIZE)
        throw McuBootError(fmt::format("Invalid HID report of {} bytes", report.size()));
    const std::uint8_t id = report[0];
    const std::size_t length = read_le16(ByteView(report).subspan(2));
    // A frame declaring zero payload bytes is how an abort arrives on the read side.
    if (length == 0)
        throw McuBootDataAbortError();
    auto payload = slice(report, FRAME_HEADER_SIZE, length);
    if (id == report_id::CMD_IN)
        return parse_cmd_response(payload);
    return Bytes(payload.begin(), payload.end());
}

}  // namespace quillbox::lpc55
