#pragma once
// Faults a key can be told to show on its next answer, for robustness tests of clients.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::sim {

struct Fault {
    enum class Kind {
        CtapError,    // the command is not run; the answer is CTAPHID ERROR with `code`
        WrongLength,  // the answer's payload is one byte short (one zero byte when it was empty)
        Truncated,    // the answer stops before its announced end
        BadSequence,  // the answer's first continuation packet carries a wrong sequence number
        DropLink,     // the key sends the first report of its answer and vanishes from the bus
    };
    Kind kind = Kind::CtapError;
    std::uint8_t code = 0;

    static Fault ctap_error(std::uint8_t code) { return {Kind::CtapError, code}; }
    static Fault of(Kind kind) { return {kind, 0}; }

    // "ctap-error", "wrong-length", "truncated", "bad-sequence", "drop-link".
    std::string_view name() const;
    // The kind named `text` (not ctap-error, which needs a code); throws ValueError.
    static Kind kind_from_name(std::string_view text);
};

namespace ctaphid {

// The reports of an answer as the fault shapes them (no fault: the faithful answer).
std::vector<Bytes> shape_answer(std::uint32_t cid, std::uint8_t command, Bytes payload,
                                const std::optional<Fault>& fault);

}  // namespace ctaphid
}  // namespace quillbox::sim
