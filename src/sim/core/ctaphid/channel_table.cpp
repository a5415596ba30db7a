/*
 * Hands out random channel ids and keeps them in a list ordered by last use. When the table is
 * full, allocation evicts the id at the back of that list.
 */
#include "sim/core/ctaphid/channel_table.hpp"

#include <algorithm>
#include <random>

#include "sim/core/ctaphid/constants.hpp"

namespace quillbox::sim::ctaphid {

std::uint32_t ChannelTable::allocate() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uint32_t cid = 0;
    do {
        cid = generator();
    } while (cid == 0 || cid == BROADCAST_CID || contains(cid));
    // At capacity, the channel unused longest is dropped before the new id goes to the front, so
    // the size never exceeds capacity_.
    if (channels_.size() >= capacity_)
        channels_.pop_back();
    channels_.push_front(cid);
    return cid;
}

bool ChannelTable::contains(std::uint32_t cid) const {
    return std::find(channels_.begin(), channels_.end(), cid) != channels_.end();
}

void ChannelTable::touch(std::uint32_t cid) {
    auto found = std::find(channels_.begin(), channels_.end(), cid);
    if (found != channels_.end())
        channels_.splice(channels_.begin(), channels_, found);
}

}  // namespace quillbox::sim::ctaphid
