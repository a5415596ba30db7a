/*
 * Maps fault kinds to and from their names, and turns an answer payload into the report list that
 * an armed fault puts on the wire. Without a fault, the reports are plain fragment output.
 */
#include "sim/core/ctaphid/fault.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quillbox/errors.hpp"
#include "sim/core/ctaphid/constants.hpp"
#include "sim/core/ctaphid/packet.hpp"

namespace quillbox::sim {

namespace {
constexpr std::array<std::pair<Fault::Kind, std::string_view>, 5> fault_names{{
    {Fault::Kind::CtapError, "ctap-error"},
    {Fault::Kind::WrongLength, "wrong-length"},
    {Fault::Kind::Truncated, "truncated"},
    {Fault::Kind::BadSequence, "bad-sequence"},
    {Fault::Kind::DropLink, "drop-link"},
}};
}  // namespace

std::string_view Fault::name() const {
    for (const auto& [kind_, text] : fault_names)
        if (kind_ == kind)
            return text;
    return "unknown";
}

Fault::Kind Fault::kind_from_name(std::string_view text) {
    for (const auto& [kind, name] : fault_names)
        if (name == text && kind != Kind::CtapError)
            return kind;
    throw ValueError("Unknown fault " + std::string(text) +
                     " (known: wrong-length, truncated, bad-sequence, drop-link)");
}

namespace ctaphid {

std::vector<Bytes> shape_answer(std::uint32_t cid, std::uint8_t command, Bytes payload,
                                const std::optional<Fault>& fault) {
    if (!fault)
        return fragment(cid, command, payload);
    switch (fault->kind) {
        case Fault::Kind::WrongLength:
            // The announced length follows the shortened payload, so the framing stays consistent
            // while the content is one byte short. An empty payload gains a zero byte instead.
            if (payload.empty())
                payload.push_back(0);
            else
                payload.pop_back();
            return fragment(cid, command, payload);
        case Fault::Kind::Truncated: {
            // A one-report answer announces more than it sends; a longer one loses its last report.
            if (payload.size() <= INIT_DATA_SIZE)
                return fragment(cid, command, payload,
                                static_cast<std::uint16_t>(payload.size() + CONT_DATA_SIZE));
            auto reports = fragment(cid, command, payload);
            // The init report still announces the full length, including the bytes of the dropped
            // report.
            reports.pop_back();
            return reports;
        }
        case Fault::Kind::BadSequence: {
            // Padding to at least 58 bytes forces at least one continuation report, so reports[1]
            // exists. Its byte 4 is the sequence number, and 0 becomes 1.
            auto announced = std::max(payload.size(), INIT_DATA_SIZE + 1);
            payload.resize(announced, 0);
            auto reports = fragment(cid, command, payload);
            reports[1][4] = static_cast<std::uint8_t>(reports[1][4] + 1);
            return reports;
        }
        // A CtapError fault is applied before any answer exists, and DropLink is cut to one report
        // by the caller, so both get the faithful framing here.
        case Fault::Kind::CtapError:
        case Fault::Kind::DropLink:
            break;
    }
    return fragment(cid, command, payload);
}

}  // namespace ctaphid
}  // namespace quillbox::sim
