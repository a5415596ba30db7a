/*
 * Converts between 64-byte reports and packets, and cuts a payload into one init report followed
 * by as many continuation reports as it needs, each zero-padded to 64 bytes.
 */
#include "sim/core/ctaphid/packet.hpp"

#include <algorithm>

#include "quillbox/errors.hpp"
#include "sim/core/ctaphid/constants.hpp"

namespace quillbox::sim::ctaphid {

std::optional<Packet> parse_packet(ByteView report) {
    if (report.size() != REPORT_SIZE)
        return std::nullopt;
    Packet packet;
    packet.cid = read_be32(report.subspan(0, 4));
    // The high bit of byte 4 separates init from continuation packets. data points into report, so
    // it is valid only while the caller's buffer lives.
    if (report[4] & INIT_PACKET_BIT) {
        packet.is_init = true;
        packet.command = report[4] & ~INIT_PACKET_BIT;
        // Bytes 5 and 6 hold the message length, big-endian.
        packet.length = read_be16(report.subspan(5, 2));
        packet.data = report.subspan(7);
    } else {
        packet.sequence = report[4];
        packet.data = report.subspan(5);
    }
    return packet;
}

std::vector<Bytes> fragment(std::uint32_t cid, std::uint8_t command, ByteView payload,
                            std::optional<std::uint16_t> announced_length) {
    if (payload.size() > MAX_MESSAGE_SIZE)
        throw ValueError("CTAPHID message too long");
    std::vector<Bytes> reports;
    Bytes first;
    first.reserve(REPORT_SIZE);
    append_be32(first, cid);
    first.push_back(command | INIT_PACKET_BIT);
    append_be16(first, announced_length.value_or(static_cast<std::uint16_t>(payload.size())));
    std::size_t taken = std::min(payload.size(), INIT_DATA_SIZE);
    first.insert(first.end(), payload.begin(), payload.begin() + taken);
    first.resize(REPORT_SIZE, 0);
    reports.push_back(std::move(first));
    // A 200-byte payload puts 57 bytes in the init report, then 59, 59 and 25 with sequences 0, 1
    // and 2. At 7609 bytes the last sequence is 127, which fits the byte.
    for (std::uint8_t sequence = 0; taken < payload.size(); ++sequence) {
        Bytes next;
        next.reserve(REPORT_SIZE);
        append_be32(next, cid);
        next.push_back(sequence);
        std::size_t chunk = std::min(payload.size() - taken, CONT_DATA_SIZE);
        next.insert(next.end(), payload.begin() + taken, payload.begin() + taken + chunk);
        next.resize(REPORT_SIZE, 0);
        reports.push_back(std::move(next));
        taken += chunk;
    }
    return reports;
}

}  // namespace quillbox::sim::ctaphid
