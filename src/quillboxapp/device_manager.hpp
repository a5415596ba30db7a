#pragma once
// The keys the window knows, in order. Listings are merged into the records it holds, so that a
// key keeps its record while it re-enumerates (a reboot, an update), and vanished keys are dropped.
// A key that leaves and comes back takes its former place again, so the column does not reorder.
//
// add() and remove() run on the hot-plug thread and the scan thread, records(), count() and
// clear() on the window's thread: merges are serialised among themselves, readers get a
// consistent copy, and clear() never waits for a merge (a merge that a clear() overtook gives up).

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "quillbox/model.hpp"
#include "quillbox/uuid.hpp"
#include "quillboxapp/device_view.hpp"

namespace quillboxapp {

// Whether a listed record and a held one are the same key. Throws when a UUID cannot be read.
// Talks to the keys whose UUID is not known yet.
bool match(DeviceData& a, DeviceData& b);

// Reads (and thereby caches) the UUID of every firmware-mode record; throws when one fails.
void test(const std::vector<DeviceDataPtr>& records);

class DeviceManager {
  public:
    using Lister = std::function<std::vector<DeviceDataPtr>()>;

    // `lister` lists the keys now connected; DeviceData::list by default.
    explicit DeviceManager(Lister lister = {});

    // Merges a new listing; returns the records that were appended. An empty result when the
    // listing, its probe or a comparison fails.
    std::vector<DeviceDataPtr> add();
    // Drops the records whose key is no longer listed (except while they are updating); returns
    // them in order. An empty result when the listing, its probe or a comparison fails.
    std::vector<DeviceDataPtr> remove();
    void clear();

    std::vector<DeviceDataPtr> records() const;
    std::size_t count() const;
    // The records whose identity has not been read yet.
    std::vector<DeviceDataPtr> unread_records() const;

  private:
    // The listing with every firmware-mode UUID read, or none after logging the failure.
    std::optional<std::vector<DeviceDataPtr>> list_and_probe();
    bool holds_exactly_one(DeviceDataPtr* only) const;
    // Whether a record of the model is being updated.
    bool updating(quillbox::Model model) const;
    bool holds_path(const std::string& path) const;
    std::uint64_t current_generation() const;
    // Under list_mutex_: where a dropped key stood, and where a returning one goes.
    void remember_place(const DeviceData& record);
    std::size_t place_of(const DeviceData& candidate);
    bool cleared_since(std::uint64_t generation) const;

    Lister lister_;
    std::mutex merge_mutex_;         // one merge at a time; held while keys are listed
    mutable std::mutex list_mutex_;  // guards records_; held only briefly
    std::vector<DeviceDataPtr> records_;
    std::uint64_t generation_ = 0;  // counts clear()
    std::vector<std::pair<quillbox::Uuid, std::size_t>> departed_;
    static constexpr std::size_t MAX_REMEMBERED_PLACES = 16;
};

}  // namespace quillboxapp
