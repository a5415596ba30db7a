#pragma once
// Waiting for a key to show up in a wanted mode while it reboots: the keys of its model are
// listed again and again until the one waited for is there.
//
// Tries are time slots of `interval` (0.5 s): try n lists the keys at the start of its slot. When
// the platform has a hot-plug monitor, every USB arrival or departure also lists the keys at
// once, so a key is picked up as soon as it shows; such extra listings use no try, so the wait
// lasts as long with events as without (retries x interval). Without a monitor (none on this
// platform, or it failed to start) the listing is polled once per slot.
//
// Identity: once told which key to follow (follow(), called by the update procedure just before
// it touches the key), a wait takes only that key. Its UUID is what its firmware reports, what an
// LPC55 ROM gives as its unique id and what an nRF52 bootloader's USB serial number carries.
// A candidate that tells another UUID, or one of the keys that were connected beside it when the
// update began, is passed over (an LPC55 ROM is connected to be asked, never written to). A
// candidate that cannot tell its identity is taken only when it is the only possible one; with
// more than one, the wait stops with AmbiguousKeysError naming them, before anything is written.
// Without follow() every key of the model is the one waited for, and two are one too many.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillbox/cantrel/update/update_ui.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/model.hpp"
#include "quillbox/platform/hotplug.hpp"
#include "quillbox/uuid.hpp"

namespace quillbox::cantrel {

class CantrelBase;

// A wait given up because its caller asked to: "Stopped waiting for the {name} device".
class WaitCancelled : public CantrelException {
  public:
    explicit WaitCancelled(const std::string& name);
};

// Several candidates could be the key waited for and not every one tells its identity:
// "Cannot tell which {name} device is the key being updated: {name} at {path}, ...".
class AmbiguousKeysError : public CantrelException {
  public:
    AmbiguousKeysError(const std::string& name, const std::vector<std::string>& candidates);
    // "{name} at {path}" of each candidate.
    std::vector<std::string> candidates;
};

// The key an update follows through its restarts, and the keys that were there beside it.
struct FollowedKey {
    std::string path;  // where it was when the update touched it
    // What it told of itself; absent when it cannot tell.
    std::optional<Uuid> uuid;
    // The other keys of its model connected then (never the key coming back).
    std::set<std::string> other_paths;
    std::set<Uuid> other_uuids;
};

// What `key` tells of its identity, or nothing when it cannot tell (firmware without UUID, a
// bootloader that does not report one). A bootloader is connected to be asked when `connect` is
// set. Throws when the key cannot be asked.
std::optional<Uuid> told_identity(CantrelBase& key, bool connect);

// Tells a waiting thread that the USB devices changed. Starts the platform's hot-plug monitor
// when there is one; without it, waits simply run to their deadline.
class HotplugWake {
  public:
    HotplugWake();
    ~HotplugWake();
    HotplugWake(const HotplugWake&) = delete;
    HotplugWake& operator=(const HotplugWake&) = delete;

    // Whether hot-plug events arrive (a monitor runs).
    bool has_events() const noexcept { return monitor_ != nullptr; }
    // Counts the events so far.
    std::uint64_t generation() const;
    // Waits until `deadline`, or until an event after `seen` (a generation()), or until
    // `cancelled` says so (checked at least every 100 ms). True when it ended on an event.
    bool wait_until(std::chrono::steady_clock::time_point deadline, std::uint64_t seen,
                    const std::function<bool()>& cancelled);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<platform::HotplugMonitor> monitor_;
};

class DeviceWait : public DeviceHandler {
  public:
    using Lister = std::function<std::vector<std::unique_ptr<CantrelBase>>(Model)>;

    struct Options {
        std::chrono::milliseconds interval{500};
        // The keys of a model now connected; cantrel::list by default.
        Lister lister;
        // Checked while waiting; true ends the wait with WaitCancelled.
        std::function<bool()> cancelled;
    };

    // Tries of await_bootloader(): 90 slots of 0.5 s.
    static constexpr int BOOTLOADER_TRIES = 90;

    explicit DeviceWait(Options options);
    DeviceWait() : DeviceWait(Options{}) {}

    bool has_events() const noexcept { return wake_.has_events(); }

    // "{model} bootloader", 90 tries, no progress. Error "No {name} device found" after the last
    // try, "Multiple {name} devices found" when more than one is the key waited for.
    std::unique_ptr<CantrelBootloader> await_bootloader(Model model) override;
    // "{model}", `wait_retries` tries; `callback` gets (slot x 100 / wait_retries, 100) after each
    // listing that found nothing and (100, 100) when the key is there.
    std::unique_ptr<CantrelDevice> await_device(Model model, int wait_retries,
                                                const ProgressCallback& callback) override;
    // Reads the key's identity and notes the other keys of its model connected now.
    void follow(CantrelBase& key) override;

    // The key followed, once follow() was called.
    const std::optional<FollowedKey>& followed() const noexcept { return followed_; }

  private:
    std::unique_ptr<CantrelBase> await(Model model, const std::string& name, bool bootloader,
                                       int retries, const ProgressCallback& callback);
    std::vector<std::unique_ptr<CantrelBase>> list_quietly(Model model) const;
    // The candidate that is the key waited for among `keys` (all of the wanted kind), or null.
    std::unique_ptr<CantrelBase> pick(const std::string& name,
                                      std::vector<std::unique_ptr<CantrelBase>> keys) const;

    Options options_;
    HotplugWake wake_;
    std::optional<FollowedKey> followed_;
};

}  // namespace quillbox::cantrel
