#pragma once
// Waiting for a key to show up in a wanted mode while it reboots: the keys of its model are
// listed again and again until exactly one of the wanted kind is there.
//
// Tries are time slots of `interval` (0.5 s): try n lists the keys at the start of its slot. When
// the platform has a hot-plug monitor, every USB arrival or departure also lists the keys at
// once, so a key is picked up as soon as it shows; such extra listings use no try, so the wait
// lasts as long with events as without (retries x interval). Without a monitor (none on this
// platform, or it failed to start) the listing is polled once per slot.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillbox/cantrel/update/update_ui.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/model.hpp"
#include "quillbox/platform/hotplug.hpp"

namespace quillbox::cantrel {

class CantrelBase;

// A wait given up because its caller asked to: "Stopped waiting for the {name} device".
class WaitCancelled : public CantrelException {
  public:
    explicit WaitCancelled(const std::string& name);
};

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
    // try, "Multiple {name} devices found" when more than one shows.
    std::unique_ptr<CantrelBootloader> await_bootloader(Model model) override;
    // "{model}", `wait_retries` tries; `callback` gets (slot x 100 / wait_retries, 100) after each
    // listing that found nothing and (100, 100) when the key is there.
    std::unique_ptr<CantrelDevice> await_device(Model model, int wait_retries,
                                                const ProgressCallback& callback) override;

  private:
    std::unique_ptr<CantrelBase> await(Model model, const std::string& name, bool bootloader,
                                       int retries, const ProgressCallback& callback);
    std::vector<std::unique_ptr<CantrelBase>> list_quietly(Model model) const;

    Options options_;
    HotplugWake wake_;
};

}  // namespace quillbox::cantrel
