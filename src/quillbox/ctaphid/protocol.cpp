/*
 * Converts between CTAPHID messages and 64-byte reports. encode_message splits an outgoing payload
 * into one initialisation report and numbered continuation reports. parse_packet views a received
 * report as a Packet. MessageAssembler copies the data of successive packets until it has the
 * announced length, and InitResponse::parse decodes the INIT answer. A Packet's data points into
 * its report, so the report must outlive the packet.
 */
#include "quillbox/ctaphid/protocol.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::ctaphid {

namespace {

// Writes big-endian: 0x01020304 gives the bytes 01 02 03 04.
void put_be32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

Packet parse_packet(ByteView report) {
    if (report.size() < REPORT_SIZE)
        throw ValueError(fmt::format("Malformed CTAPHID report of {} bytes", report.size()));
    // Bytes past 64 are dropped, so `data` ends at byte 64: 57 bytes for an initialisation packet
    // and 59 for a continuation packet.
    report = report.first(REPORT_SIZE);
    Packet packet;
    packet.channel = read_be32(report.first(4));
    // The top bit of byte 4 marks an initialisation packet; for example, 0x86 gives command 0x06
    // (INIT).
    packet.initialization = (report[4] & 0x80) != 0;
    if (packet.initialization) {
        packet.command = report[4] & 0x7F;
        packet.length = read_be16(report.subspan(5, 2));
        packet.data = report.subspan(7);
    } else {
        // The sequence is kept as it arrived; MessageAssembler::add checks it.
        packet.sequence = report[4];
        packet.data = report.subspan(5);
    }
    return packet;
}

std::vector<Report> encode_message(std::uint32_t channel, std::uint8_t command, ByteView payload) {
    if (payload.size() > MAX_MESSAGE_SIZE)
        throw ValueError(
            fmt::format("A CTAPHID message cannot carry more than {} bytes", MAX_MESSAGE_SIZE));
    std::vector<Report> reports;
    // Every report at once: growing the vector would leave copies of the payload behind.
    reports.reserve(1 + (payload.size() + CONT_DATA_SIZE - 1) / CONT_DATA_SIZE);
    Report first{};
    put_be32(first.data(), channel);
    first[4] = static_cast<std::uint8_t>(0x80 | command);
    // The length is 16-bit big-endian; the limit of 7609 bytes fits.
    first[5] = static_cast<std::uint8_t>(payload.size() >> 8);
    first[6] = static_cast<std::uint8_t>(payload.size());
    std::size_t taken = std::min(payload.size(), INIT_DATA_SIZE);
    std::copy_n(payload.begin(), taken, first.begin() + 7);
    reports.push_back(first);
    // The largest payload needs (7609 - 57) / 59 = 128 continuations, so sequence numbers run 0 to
    // 127.
    for (std::uint8_t sequence = 0; taken < payload.size(); ++sequence) {
        Report next{};
        put_be32(next.data(), channel);
        next[4] = sequence;
        std::size_t chunk = std::min(payload.size() - taken, CONT_DATA_SIZE);
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(taken), chunk, next.begin() + 5);
        taken += chunk;
        reports.push_back(next);
    }
    return reports;
}

MessageAssembler::MessageAssembler(const Packet& init)
    : command_(init.command), expected_(init.length) {
    // The length is checked before reserve, so an announced length of up to 65535 never sets the
    // size of the buffer.
    if (expected_ > MAX_MESSAGE_SIZE)
        throw ValueError(fmt::format("The key announced a CTAPHID message of {} bytes (at most {})",
                                     expected_, MAX_MESSAGE_SIZE));
    // Room for the whole message at once, so that no reallocation leaves a copy of it behind.
    message_.reserve(expected_);
    append(init.data);
}

MessageAssembler::~MessageAssembler() {
    secure_wipe(message_.data(), message_.size());
}

void MessageAssembler::add(const Packet& continuation) {
    // Sequence numbers must arrive as 0, 1, 2 and so on, with no gaps or repeats.
    if (continuation.sequence != next_sequence_)
        throw ValueError(fmt::format("CTAPHID packet out of sequence (expected {}, got {})",
                                     next_sequence_, continuation.sequence));
    ++next_sequence_;
    append(continuation.data);
}

void MessageAssembler::append(ByteView data) {
    // Takes only the bytes still missing, which drops the padding. With 100 bytes expected, the
    // first packet gives 57 and the next gives min(43, 59) = 43.
    std::size_t wanted = std::min(expected_ - message_.size(), data.size());
    message_.insert(message_.end(), data.begin(),
                    data.begin() + static_cast<std::ptrdiff_t>(wanted));
}

InitResponse InitResponse::parse(ByteView payload) {
    // 17 bytes are the 8-byte nonce, the 4-byte channel and 5 single bytes; any bytes past these
    // are ignored.
    if (payload.size() < 17)
        throw ValueError(fmt::format("Malformed CTAPHID INIT answer of {} bytes", payload.size()));
    InitResponse response;
    std::copy_n(payload.begin(), NONCE_SIZE, response.nonce.begin());
    response.channel = read_be32(payload.subspan(8, 4));
    response.protocol_version = payload[12];
    response.major = payload[13];
    response.minor = payload[14];
    response.build = payload[15];
    response.capabilities = payload[16];
    return response;
}

}  // namespace quillbox::ctaphid
