/*
 * Simulates a HID bus: a list of attached endpoints under `mutex_` and a list of hotplug listeners
 * under `listeners_mutex_`. Attaching and detaching change the list under its lock and then notify
 * every listener after that lock is released. `enumerate` and `open` search the list by IDs or
 * path. A `Subscription` removes its listener when reset, and a move hands that duty to the new
 * owner.
 */
#include "sim/core/bus/hid_bus.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "quillbox/errors.hpp"

namespace quillbox::sim {

// The moved-from subscription is left without a bus, so only one of the two ever unsubscribes.
HidBus::Subscription::Subscription(Subscription&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), id_(other.id_) {}

// The current subscription is released first so that it does not leak when replaced.
HidBus::Subscription& HidBus::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        bus_ = std::exchange(other.bus_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

// The bus pointer is cleared before `unsubscribe`, so a second `reset` does nothing.
void HidBus::Subscription::reset() {
    if (bus_ != nullptr)
        std::exchange(bus_, nullptr)->unsubscribe(id_);
}

// A second device at an existing path throws `ValueError` and leaves the list unchanged. The
// Connected event goes out after `mutex_` is released, so listeners can call `enumerate` or
// `open`.
void HidBus::attach(std::shared_ptr<HidEndpoint> endpoint) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& present : devices_)
            if (present->info().path == endpoint->info().path)
                throw ValueError("A device is already attached at " + endpoint->info().path);
        devices_.push_back(endpoint);
    }
    notify({platform::HotplugEvent::Connected, endpoint->info()});
}

// An endpoint that is not attached is ignored without any event. The endpoint is disconnected
// before listeners hear of its removal.
void HidBus::detach(const std::shared_ptr<HidEndpoint>& endpoint) {
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(devices_.begin(), devices_.end(), endpoint);
        if (found == devices_.end())
            return;
        devices_.erase(found);
    }
    endpoint->disconnect();
    notify({platform::HotplugEvent::Disconnected, endpoint->info()});
}

// Zero is a wildcard: (0, 0) lists every device, (vid, 0) every product of that vendor.
std::vector<platform::HidDeviceInfo> HidBus::enumerate(std::uint16_t vendor_id,
                                                       std::uint16_t product_id) const {
    std::lock_guard lock(mutex_);
    std::vector<platform::HidDeviceInfo> found;
    for (const auto& device : devices_) {
        const auto& info = device->info();
        if ((vendor_id == 0 || info.vendor_id == vendor_id) &&
            (product_id == 0 || info.product_id == product_id))
            found.push_back(info);
    }
    return found;
}

// The endpoint is opened after the lock is released. A path with no device throws `IoError` with
// ENOENT.
std::shared_ptr<HidPort> HidBus::open(const std::string& path) const {
    std::shared_ptr<HidEndpoint> endpoint;
    {
        std::lock_guard lock(mutex_);
        for (const auto& device : devices_)
            if (device->info().path == path)
                endpoint = device;
    }
    if (!endpoint)
        throw IoError("No HID device at " + path, ENOENT);
    return endpoint->open();
}

// Ids grow by one per subscription, so a stale id never removes a newer listener.
HidBus::Subscription HidBus::subscribe(Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    auto id = next_listener_++;
    listeners_.emplace_back(id, std::move(listener));
    return Subscription(this, id);
}

void HidBus::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// Listeners are called in subscription order, on the thread that attached or detached the device.
void HidBus::notify(const BusEvent& event) {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_)
        listener(event);
}

}  // namespace quillbox::sim
