/*
 * Builds one CTAPHID message from an init packet's data and then continuation packets whose
 * sequence numbers must run 0, 1, 2 in order. Bytes beyond the announced length are dropped, such
 * as a last report's zero padding.
 */
#include "sim/core/ctaphid/assembler.hpp"

#include <algorithm>

namespace quillbox::sim::ctaphid {

MessageAssembler::MessageAssembler(std::uint32_t cid, std::uint8_t command, std::uint16_t length,
                                   ByteView first_data)
    : cid_(cid), command_(command), length_(length) {
    payload_.reserve(length);
    append(first_data);
}

bool MessageAssembler::add(std::uint8_t sequence, ByteView data) {
    if (sequence != next_sequence_)
        return false;
    ++next_sequence_;
    append(data);
    return true;
}

void MessageAssembler::append(ByteView data) {
    // Copies only what is still missing. With length 100, the init packet gives 57 bytes and the
    // first continuation only 43 of its 59.
    std::size_t wanted = std::min<std::size_t>(data.size(), length_ - payload_.size());
    payload_.insert(payload_.end(), data.begin(), data.begin() + wanted);
    last_activity_ = std::chrono::steady_clock::now();
}

}  // namespace quillbox::sim::ctaphid
