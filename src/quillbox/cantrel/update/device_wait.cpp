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

constexpr std::chrono::milliseconds CANCEL_CHECK_INTERVAL{100};

// Moves the result to the wanted type; the listing gave an object of that kind.
template <class Wanted>
std::unique_ptr<Wanted> downcast(std::unique_ptr<CantrelBase> key) {
    auto* wanted = dynamic_cast<Wanted*>(key.get());
    key.release();
    return std::unique_ptr<Wanted>(wanted);
}

}  // namespace

WaitCancelled::WaitCancelled(const std::string& name)
    : CantrelException(fmt::format("Stopped waiting for the {} device", name)) {}

HotplugWake::HotplugWake() {
    try {
        auto& platform = platform::current();
        if (!platform.make_hotplug_monitor)
            return;
        monitor_ = platform.make_hotplug_monitor();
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
        monitor_.reset();
    }
}

HotplugWake::~HotplugWake() {
    if (monitor_)
        monitor_->stop();
}

std::uint64_t HotplugWake::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool HotplugWake::wait_until(std::chrono::steady_clock::time_point deadline, std::uint64_t seen,
                             const std::function<bool()>& cancelled) {
    while (true) {
        if (cancelled && cancelled())
            return false;
        std::unique_lock lock(mutex_);
        if (generation_ != seen)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        changed_.wait_until(lock, std::min(deadline, now + CANCEL_CHECK_INTERVAL));
    }
}

DeviceWait::DeviceWait(Options options) : options_(std::move(options)) {
    log.debug("Waiting for keys with {}",
              wake_.has_events() ? "hot-plug events and polling" : "polling");
}

std::unique_ptr<CantrelBootloader> DeviceWait::await_bootloader(Model model) {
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
    while (retries > 0) {
        if (options_.cancelled && options_.cancelled())
            throw WaitCancelled(name);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const int slot = static_cast<int>(
            std::min<std::int64_t>(retries - 1, interval.count() > 0 ? elapsed / interval : 0));
        log.debug("Searching {} device ({})", name, Try{slot, retries}.to_string());

        const std::uint64_t seen = wake_.generation();
        auto keys = list_quietly(model);
        std::erase_if(keys, [bootloader](const std::unique_ptr<CantrelBase>& key) {
            const bool is_bootloader = dynamic_cast<CantrelBootloader*>(key.get()) != nullptr;
            const bool is_device = dynamic_cast<CantrelDevice*>(key.get()) != nullptr;
            return bootloader ? !is_bootloader : !is_device;
        });
        if (keys.size() > 1)
            throw Error(fmt::format("Multiple {} devices found", name));
        if (keys.size() == 1) {
            if (callback)
                callback(100, 100);
            return std::move(keys.front());
        }
        if (callback)
            callback(static_cast<std::uint64_t>(slot) * 100 / static_cast<std::uint64_t>(retries),
                     100);
        log.debug("No {} device found, continuing", name);
        if (slot >= retries - 1)
            break;
        wake_.wait_until(start + interval * (slot + 1), seen, options_.cancelled);
    }
    throw Error(fmt::format("No {} device found", name));
}

}  // namespace quillbox::cantrel
