#include "quillboxapp/device_manager.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "quillbox/logging.hpp"
#include "quillboxapp/device_data.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.device_manager");
    return logger;
}

std::string message_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The first of `others` that is the same key as `one`, or a null record when none is; absent
// after logging when a comparison fails. match() is symmetric, so the order does not matter.
std::optional<DeviceDataPtr> first_match(DeviceData& one,
                                         const std::vector<DeviceDataPtr>& others) {
    try {
        for (const DeviceDataPtr& other : others) {
            if (match(one, *other))
                return other;
        }
        return DeviceDataPtr();
    } catch (...) {
        log().log(quillbox::logging::Level::Warning, "cannot compare qb3 devices",
                  std::current_exception());
        return std::nullopt;
    }
}

}  // namespace

bool match(DeviceData& a, DeviceData& b) {
    if (a.path() == b.path()) {
        if (a.is_bootloader() && b.is_bootloader())
            return true;
        // A bootloader-mode record without UUID: a same-path pair in mixed modes fails here.
        return a.read_uuid() == b.read_uuid();
    }
    if (a.is_bootloader() || b.is_bootloader()) {
        // Only a bootloader that told its UUID (nRF52) is recognised at another path.
        const auto bootloader_uuid = a.is_bootloader() ? a.uuid() : b.uuid();
        if (!bootloader_uuid)
            return false;
        DeviceData& other = a.is_bootloader() ? b : a;
        return (other.is_bootloader() ? other.uuid() : other.read_uuid()) == bootloader_uuid;
    }
    return a.read_uuid() == b.read_uuid();
}

void test(const std::vector<DeviceDataPtr>& records) {
    for (const DeviceDataPtr& record : records) {
        if (!record->is_bootloader())
            record->read_uuid();
    }
}

DeviceManager::DeviceManager(Lister lister)
    : lister_(lister ? std::move(lister) : Lister(&DeviceData::list)) {}

std::optional<std::vector<DeviceDataPtr>> DeviceManager::list_and_probe() {
    try {
        std::vector<DeviceDataPtr> listing = lister_();
        test(listing);
        return listing;
    } catch (...) {
        log().error("failed listing qb3 devices: {}", message_of(std::current_exception()));
        return std::nullopt;
    }
}

bool DeviceManager::holds_exactly_one(DeviceDataPtr* only) const {
    std::lock_guard lock(list_mutex_);
    if (records_.size() != 1)
        return false;
    *only = records_.front();
    return true;
}

bool DeviceManager::updating(quillbox::Model model) const {
    std::lock_guard lock(list_mutex_);
    return std::any_of(records_.begin(), records_.end(), [model](const DeviceDataPtr& record) {
        return record->updating() && record->model() == model;
    });
}

bool DeviceManager::holds_path(const std::string& path) const {
    std::lock_guard lock(list_mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&path](const DeviceDataPtr& record) { return record->path() == path; });
}

bool DeviceManager::cleared_since(std::uint64_t generation) const {
    std::lock_guard lock(list_mutex_);
    return generation_ != generation;
}

std::vector<DeviceDataPtr> DeviceManager::add() {
    std::lock_guard merge(merge_mutex_);
    const std::uint64_t generation = current_generation();
    auto listing = list_and_probe();
    if (!listing)
        return {};
    std::set<std::string> listed_paths;
    for (const DeviceDataPtr& candidate : *listing)
        listed_paths.insert(candidate->path());
    std::vector<DeviceDataPtr> appended;
    for (const DeviceDataPtr& candidate : *listing) {
        // A full reload started meanwhile: its own scan merges into the emptied manager.
        if (cleared_since(generation))
            return {};
        // A key rebooting into its bootloader during its own update keeps its record: its
        // bootloader is no new key. (Another one plugged meanwhile shows with the reload that
        // follows the update.)
        if (candidate->is_bootloader() && updating(candidate->model()) &&
            !holds_path(candidate->path()))
            continue;
        if (DeviceDataPtr only; holds_exactly_one(&only)) {
            // A key leaving its bootloader while it is the only one is that record's key; a
            // bootloader still listed has not left (it is another key beside this one).
            if (only->is_bootloader() && !candidate->is_bootloader() &&
                !listed_paths.contains(only->path())) {
                only->take_over(*candidate);
                continue;
            }
        }
        const auto held = first_match(*candidate, records());
        if (!held)
            return {};
        if (*held) {
            (*held)->take_over(*candidate);
            continue;
        }
        {
            std::lock_guard lock(list_mutex_);
            if (generation_ != generation)
                return {};
            records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(place_of(*candidate)),
                            candidate);
        }
        appended.push_back(candidate);
    }
    return appended;
}

std::vector<DeviceDataPtr> DeviceManager::remove() {
    std::lock_guard merge(merge_mutex_);
    const std::uint64_t generation = current_generation();
    auto listing = list_and_probe();
    if (!listing)
        return {};
    std::vector<DeviceDataPtr> dropped;
    for (const DeviceDataPtr& held : records()) {
        if (held->updating())
            continue;
        const auto listed = first_match(*held, *listing);
        if (!listed)
            return {};
        if (*listed)
            continue;
        {
            std::lock_guard lock(list_mutex_);
            if (generation_ != generation)
                return {};
            remember_place(*held);
            std::erase(records_, held);
        }
        dropped.push_back(held);
    }
    return dropped;
}

void DeviceManager::clear() {
    // Never waits for a merge, which may be listing a key that does not answer.
    std::lock_guard lock(list_mutex_);
    records_.clear();
    departed_.clear();
    ++generation_;
}

void DeviceManager::remember_place(const DeviceData& record) {
    const std::optional<quillbox::Uuid> uuid = record.uuid();
    if (!uuid || record.is_bootloader())
        return;
    const auto place = static_cast<std::size_t>(
        std::find_if(records_.begin(), records_.end(),
                     [&](const DeviceDataPtr& held) { return held.get() == &record; }) -
        records_.begin());
    std::erase_if(departed_, [&](const auto& entry) { return entry.first == *uuid; });
    departed_.emplace_back(*uuid, place);
    if (departed_.size() > MAX_REMEMBERED_PLACES)
        departed_.erase(departed_.begin());
}

std::size_t DeviceManager::place_of(const DeviceData& candidate) {
    const std::optional<quillbox::Uuid> uuid = candidate.uuid();
    if (!uuid || candidate.is_bootloader())
        return records_.size();
    for (auto entry = departed_.begin(); entry != departed_.end(); ++entry) {
        if (entry->first != *uuid)
            continue;
        const std::size_t place = std::min(entry->second, records_.size());
        departed_.erase(entry);
        return place;
    }
    return records_.size();
}

std::uint64_t DeviceManager::current_generation() const {
    std::lock_guard lock(list_mutex_);
    return generation_;
}

std::vector<DeviceDataPtr> DeviceManager::unread_records() const {
    std::vector<DeviceDataPtr> unread;
    for (const DeviceDataPtr& record : records()) {
        if (record->identity() == Identity::Unread)
            unread.push_back(record);
    }
    return unread;
}

std::vector<DeviceDataPtr> DeviceManager::records() const {
    std::lock_guard lock(list_mutex_);
    return records_;
}

std::size_t DeviceManager::count() const {
    std::lock_guard lock(list_mutex_);
    return records_.size();
}

}  // namespace quillboxapp
