#include "quillboxapp/device_manager.hpp"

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
        // A bootloader-mode record has no UUID: a same-path pair in mixed modes fails here.
        return a.uuid() == b.uuid();
    }
    if (a.is_bootloader() || b.is_bootloader())
        return false;
    return a.uuid() == b.uuid();
}

void test(const std::vector<DeviceDataPtr>& records) {
    for (const DeviceDataPtr& record : records) {
        if (!record->is_bootloader())
            record->uuid();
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

std::vector<DeviceDataPtr> DeviceManager::add() {
    std::lock_guard merge(merge_mutex_);
    auto listing = list_and_probe();
    if (!listing)
        return {};
    std::vector<DeviceDataPtr> appended;
    for (const DeviceDataPtr& candidate : *listing) {
        if (DeviceDataPtr only; holds_exactly_one(&only)) {
            // A key rebooting into its bootloader during its own update keeps its record.
            if (only->updating() && candidate->is_bootloader())
                continue;
            // A key leaving its bootloader while it is the only one is that record's key.
            if (only->is_bootloader() && !candidate->is_bootloader()) {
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
            records_.push_back(candidate);
        }
        appended.push_back(candidate);
    }
    return appended;
}

std::vector<DeviceDataPtr> DeviceManager::remove() {
    std::lock_guard merge(merge_mutex_);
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
            std::erase(records_, held);
        }
        dropped.push_back(held);
    }
    return dropped;
}

void DeviceManager::clear() {
    std::lock_guard merge(merge_mutex_);
    std::lock_guard lock(list_mutex_);
    records_.clear();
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
