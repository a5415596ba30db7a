/*
 * Waits for a key to come back in bootloader or firmware mode while it restarts during an update,
 * and chooses among the listed keys by identity. follow() records the key's path and UUID and
 * notes the other keys of its model then connected. await() lists the keys once per interval slot,
 * or sooner when HotplugWake counts a USB event. It keeps only the wanted kind and passes them to
 * pick(), which sorts them into the followed key, unknown keys and other keys. Every listed key
 * that is not returned is either closed or destroyed. told_identity() serves both follow() and
 * pick(), and connects a bootloader only for pick().
 */
#include "quillbox/cantrel/update/device_wait.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/base.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/cantrel/devices.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/platform.hpp"
#include "quillbox/retries.hpp"

namespace quillbox::cantrel {

namespace {

const logging::Logger log("quillbox.cantrel.device_wait");

// The longest a hot-plug wait sleeps before it checks the cancel callback again.
constexpr std::chrono::milliseconds CANCEL_CHECK_INTERVAL{100};

// Moves the result to the wanted type; the listing gave an object of that kind.
template <class Wanted>
std::unique_ptr<Wanted> downcast(std::unique_ptr<CantrelBase> key) {
    // Ownership passes from `key` to the result. The dynamic_cast adjusts the pointer to the
    // Wanted subobject, which release() alone would not do.
    auto* wanted = dynamic_cast<Wanted*>(key.get());
    key.release();
    return std::unique_ptr<Wanted>(wanted);
}

std::string described(const CantrelBase& key) {
    return fmt::format("{} at {}", key.name(), key.path());
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const auto& part : texts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// A failure while closing a discarded key is logged at debug level and swallowed, so it never
// replaces the wait's own result or exception.
void close_quietly(CantrelBase& key) {
    try {
        key.close();
    } catch (const std::exception&) {
        log.log(logging::Level::Debug, "Closing a passed-over key failed",
                std::current_exception());
    }
}

// Rethrows the exception to test its type. Only McuBootConnectionError counts; pick() keeps such a
// key as a candidate and passes over keys with any other failure.
bool is_connection_error(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const McuBootConnectionError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// How a listed key relates to the key followed.
enum class Relation {
    Same,     // tells the followed key's UUID
    Other,    // tells another one, or was connected beside the followed key
    Unknown,  // cannot tell: it may be the followed key
};

}  // namespace

WaitCancelled::WaitCancelled(const std::string& name)
    : CantrelException(fmt::format("Stopped waiting for the {} device", name)) {}

// `candidates` keeps each description so a caller can show them apart from the message.
AmbiguousKeysError::AmbiguousKeysError(const std::string& name,
                                       const std::vector<std::string>& candidates)
    : CantrelException(fmt::format("Cannot tell which {} device is the key being updated: {}", name,
                                   joined(candidates))),
      candidates(candidates) {}

std::optional<Uuid> told_identity(CantrelBase& key, bool connect) {
    // Only a bootloader has the connect step and the no-identity cases; a firmware key's uuid()
    // result and errors pass straight out.
    auto* bootloader = dynamic_cast<CantrelBootloader*>(&key);
    if (bootloader == nullptr)
        return key.uuid();
    if (connect)
        bootloader->connect();
    // ValueError and NotAvailableError mean "no identity" rather than a failure. Any other
    // exception, including one from connect(), reaches the caller.
    try {
        return bootloader->uuid();
    } catch (const ValueError&) {
        // The bootloader answered, but not with a unique id.
        log.log(logging::Level::Debug, "The bootloader at " + key.path() + " tells no identity",
                std::current_exception());
        return std::nullopt;
    } catch (const NotAvailableError&) {
        return std::nullopt;
    }
}

HotplugWake::HotplugWake() {
    try {
        auto& platform = platform::current();
        // Without a monitor factory, monitor_ stays null, so has_events() is false and waits run
        // to their deadlines.
        if (!platform.make_hotplug_monitor)
            return;
        monitor_ = platform.make_hotplug_monitor();
        // An event only bumps the counter under the mutex and wakes the waiters. A waiter compares
        // against the generation it read before listing, so an event between listing and waiting
        // is not lost.
        monitor_->start([this](platform::HotplugEvent) {
            {
                std::lock_guard lock(mutex_);
                ++generation_;
            }
            changed_.notify_all();
        });
    } catch (const std::exception&) {
        // No events then (no udev in a container, for one): the waits poll.
        log.log(logging::Level::Debug, "No USB hot-plug events; polling the key list",
                std::current_exception());
        // A monitor that was made but failed to start is dropped, so the destructor does not stop
        // it and waits poll.
        monitor_.reset();
    }
}

HotplugWake::~HotplugWake() {
    // The monitor is stopped in the destructor body, before mutex_ and changed_, which its
    // callback uses, are destroyed.
    if (monitor_)
        monitor_->stop();
}

std::uint64_t HotplugWake::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool HotplugWake::wait_until(std::chrono::steady_clock::time_point deadline, std::uint64_t seen,
                             const std::function<bool()>& cancelled) {
    // Each round checks cancellation, then the generation, then sleeps until the deadline but at
    // most 100 ms; a spurious wakeup just loops. With a deadline 350 ms away and no event, it
    // sleeps 100, 100, 100 and 50 ms, then returns false.
    while (true) {
        if (cancelled && cancelled())
            return false;
        std::unique_lock lock(mutex_);
        // Tested under the same lock the callback increments under, so a notify cannot slip in
        // between this test and the sleep.
        if (generation_ != seen)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        changed_.wait_until(lock, std::min(deadline, now + CANCEL_CHECK_INTERVAL));
    }
}

// wake_ is constructed before this body runs, so its monitor has already started or been given up
// when the mode is logged.
DeviceWait::DeviceWait(Options options) : options_(std::move(options)) {
    log.debug("Waiting for keys with {}",
              wake_.has_events() ? "hot-plug events and polling" : "polling");
}

void DeviceWait::follow(CantrelBase& key) {
    FollowedKey followed;
    followed.path = key.path();
    // A failed identity read leaves uuid empty instead of failing follow(). pick() then tells the
    // key apart only through the other keys noted here.
    try {
        // A bootloader given by the caller is already connected.
        followed.uuid = told_identity(key, false);
    } catch (const std::exception&) {
        log.log(logging::Level::Warning, "Cannot read the identity of the key at " + key.path(),
                std::current_exception());
    }
    // A failed listing yields no keys here, so the key is followed with no other keys noted.
    for (auto& other : list_quietly(key.model())) {
        // Skipping the key's own path keeps it out of other_paths.
        if (other->path() == followed.path)
            continue;
        followed.other_paths.insert(other->path());
        try {
            // Bootloaders beside it are not connected: their path tells them apart.
            if (auto uuid = told_identity(*other, false))
                followed.other_uuids.insert(*uuid);
        } catch (const std::exception&) {
            log.log(logging::Level::Debug, "No identity for the key at " + other->path(),
                    std::current_exception());
        }
    }
    log.info("Following the {} {} at {}; {} other key(s) of its model connected",
             to_string(key.model()), followed.uuid ? followed.uuid->to_string() : "without UUID",
             followed.path, followed.other_paths.size());
    // Replaces any earlier follow(); pick() sees only the latest.
    followed_ = std::move(followed);
}

std::unique_ptr<CantrelBootloader> DeviceWait::await_bootloader(Model model) {
    // BOOTLOADER_TRIES slots and no progress callback.
    return downcast<CantrelBootloader>(
        await(model, fmt::format("{} bootloader", to_string(model)), true, BOOTLOADER_TRIES, {}));
}

std::unique_ptr<CantrelDevice> DeviceWait::await_device(Model model, int wait_retries,
                                                        const ProgressCallback& callback) {
    return downcast<CantrelDevice>(
        await(model, std::string(to_string(model)), false, wait_retries, callback));
}

std::vector<std::unique_ptr<CantrelBase>> DeviceWait::list_quietly(Model model) const {
    try {
        return options_.lister ? options_.lister(model) : cantrel::list(model);
    } catch (const std::exception&) {
        // A key that is still starting up may fail the listing; that counts as nothing found.
        log.log(logging::Level::Debug, "Listing the keys failed", std::current_exception());
        return {};
    }
}

std::unique_ptr<CantrelBase> DeviceWait::await(Model model, const std::string& name,
                                               bool bootloader, int retries,
                                               const ProgressCallback& callback) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto interval = options_.interval;
    // A retry count of zero or less skips the loop and throws "No {name} device found" at once.
    while (retries > 0) {
        if (options_.cancelled && options_.cancelled())
            throw WaitCancelled(name);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // The try number comes from elapsed time, not from a counter, so extra listings woken by
        // events fall in the same slot. For example, interval 500 ms, 1.3 s elapsed and 90 retries
        // give slot 2. The value is capped at retries - 1, and a zero interval always gives slot
        // 0.
        const int slot = static_cast<int>(
            std::min<std::int64_t>(retries - 1, interval.count() > 0 ? elapsed / interval : 0));
        log.debug("Searching {} device ({})", name, Try{slot, retries}.to_string());

        // The generation is read before listing, so an event during the listing makes the next
        // wait return at once.
        const std::uint64_t seen = wake_.generation();
        auto keys = list_quietly(model);
        // Keys of the unwanted mode are removed using the same casts that downcast() relies on for
        // the returned key.
        std::erase_if(keys, [bootloader](const std::unique_ptr<CantrelBase>& key) {
            const bool is_bootloader = dynamic_cast<CantrelBootloader*>(key.get()) != nullptr;
            const bool is_device = dynamic_cast<CantrelDevice*>(key.get()) != nullptr;
            return bootloader ? !is_bootloader : !is_device;
        });
        if (auto found = pick(name, std::move(keys))) {
            if (callback)
                callback(100, 100);
            return found;
        }
        if (callback)
            callback(static_cast<std::uint64_t>(slot) * 100 / static_cast<std::uint64_t>(retries),
                     100);
        log.debug("No {} device found, continuing", name);
        // After the last slot's listing there is no later slot to wait for.
        if (slot >= retries - 1)
            break;
        // Sleeps until the next slot begins or an event arrives. A cancel request ends the sleep
        // and is thrown at the top of the loop.
        wake_.wait_until(start + interval * (slot + 1), seen, options_.cancelled);
    }
    throw Error(fmt::format("No {} device found", name));
}

std::unique_ptr<CantrelBase> DeviceWait::pick(
    const std::string& name, std::vector<std::unique_ptr<CantrelBase>> keys) const {
    // Without follow(), a single key of the wanted kind is taken, and two or more are an error.
    if (!followed_) {
        if (keys.size() > 1)
            throw Error(fmt::format("Multiple {} devices found", name));
        return keys.empty() ? nullptr : std::move(keys.front());
    }
    struct Candidate {
        std::unique_ptr<CantrelBase> key;
        std::exception_ptr failure;  // asking it failed with a connection error
    };
    std::vector<Candidate> same, unknown;
    std::vector<std::unique_ptr<CantrelBase>> passed_over;
    for (auto& key : keys) {
        std::optional<Uuid> uuid;
        std::exception_ptr failure;
        try {
            // Bootloaders are connected here so they can be asked. Any exception is kept and
            // sorted just below.
            uuid = told_identity(*key, true);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        // A key that fails with anything but a connection error is treated as if it had not been
        // listed.
        if (failure && !is_connection_error(failure)) {
            // Still starting up, or gone again: as if it had not been listed.
            log.log(logging::Level::Debug, "Cannot ask " + described(*key) + " who it is", failure);
            passed_over.push_back(std::move(key));
            continue;
        }
        Relation relation = Relation::Unknown;
        // When both sides have UUIDs, the UUIDs alone decide. Otherwise the recorded other UUIDs
        // and paths can mark a key as another. Example: if the followed key had no UUID, a
        // candidate at a path in other_paths is Other, and one at a new path without a UUID is
        // Unknown.
        if (uuid && followed_->uuid) {
            relation = *uuid == *followed_->uuid ? Relation::Same : Relation::Other;
        } else if ((uuid && followed_->other_uuids.contains(*uuid)) ||
                   followed_->other_paths.contains(key->path())) {
            relation = Relation::Other;
        }
        switch (relation) {
            case Relation::Same:
                same.push_back({std::move(key), failure});
                break;
            case Relation::Unknown:
                unknown.push_back({std::move(key), failure});
                break;
            case Relation::Other:
                log.debug("Passing over {} ({}): another key", described(*key),
                          uuid ? uuid->to_string() : "no identity");
                passed_over.push_back(std::move(key));
                break;
        }
    }
    // Passed-over keys are closed before the decision, so they are closed whatever the outcome.
    for (auto& key : passed_over)
        close_quietly(*key);

    auto names = [](const std::vector<Candidate>& candidates) {
        std::vector<std::string> texts;
        for (const auto& candidate : candidates)
            texts.push_back(described(*candidate.key));
        return texts;
    };
    auto close_all = [](std::vector<Candidate>& candidates) {
        for (auto& candidate : candidates)
            close_quietly(*candidate.key);
    };
    // Exactly one Same wins even when there are unknowns; two or more Sames are an error. Only
    // without a Same do the unknowns decide.
    if (same.size() > 1) {
        // Names are read before closing so the message can still describe the keys.
        const auto texts = names(same);
        close_all(same);
        close_all(unknown);
        throw Error(fmt::format("Multiple {} devices found: {}", name, joined(texts)));
    }
    if (same.size() == 1) {
        close_all(unknown);
        return std::move(same.front().key);
    }
    if (unknown.size() > 1) {
        const auto texts = names(unknown);
        close_all(unknown);
        throw AmbiguousKeysError(name, texts);
    }
    if (unknown.empty())
        return nullptr;
    // A lone unknown whose connection failed is not returned; it is closed and its
    // McuBootConnectionError is rethrown.
    if (unknown.front().failure) {
        // The only possible key cannot be connected (yet): the procedure's connection retries
        // take it from here.
        close_all(unknown);
        std::rethrow_exception(unknown.front().failure);
    }
    log.info("Taking {}: it tells no identity and no other key could be it",
             described(*unknown.front().key));
    // A lone unknown that answered is taken, whether it told no UUID or one that nothing recorded
    // could match.
    return std::move(unknown.front().key);
}

}  // namespace quillbox::cantrel
