#pragma once
// The channel ids a key has handed out with INIT. The table is bounded like a key's RAM: when it
// is full, the channel unused for the longest time is forgotten.

#include <cstddef>
#include <cstdint>
#include <list>

namespace quillbox::sim::ctaphid {

class ChannelTable {
  public:
    explicit ChannelTable(std::size_t capacity = 32) : capacity_(capacity) {}

    // A fresh channel id: never 0, never the broadcast id, not in use.
    std::uint32_t allocate();
    bool contains(std::uint32_t cid) const;
    // Marks the channel as just used (it is the last one to be forgotten).
    void touch(std::uint32_t cid);
    void clear() { channels_.clear(); }
    std::size_t size() const noexcept { return channels_.size(); }

  private:
    std::size_t capacity_;
    std::list<std::uint32_t> channels_;  // most recently used first
};

}  // namespace quillbox::sim::ctaphid
