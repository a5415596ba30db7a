#pragma once
// The virtual USB/HID bus: the devices present now, opening them by path, and arrival and
// departure events for hot-plug monitors.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillbox/platform/hid.hpp"
#include "quillbox/platform/hotplug.hpp"
#include "sim/core/bus/hid_endpoint.hpp"

namespace quillbox::sim {

struct BusEvent {
    platform::HotplugEvent kind;
    platform::HidDeviceInfo device;
};

class HidBus {
  public:
    // Called on the thread that changed the bus, one event at a time, in order. A listener must
    // not change the bus itself (queue the work instead).
    using Listener = std::function<void(const BusEvent&)>;

    class Subscription {
      public:
        Subscription() = default;
        Subscription(HidBus* bus, std::uint64_t id) : bus_(bus), id_(id) {}
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription() { reset(); }
        // Unsubscribes; no callback runs after it returns.
        void reset();

      private:
        HidBus* bus_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // The device arrives; throws ValueError when its path is taken.
    void attach(std::shared_ptr<HidEndpoint> endpoint);
    // The device leaves (its handles fail); nothing when it is not on the bus.
    void detach(const std::shared_ptr<HidEndpoint>& endpoint);

    // Devices with this vendor and product id (0 matches any), in order of arrival.
    std::vector<platform::HidDeviceInfo> enumerate(std::uint16_t vendor_id,
                                                   std::uint16_t product_id) const;

    // Opens the device at `path`; throws IoError (ENOENT) when there is none.
    std::shared_ptr<HidPort> open(const std::string& path) const;

    [[nodiscard]] Subscription subscribe(Listener listener);

    // Tells the listeners about a USB device that is not on this bus (a serial port).
    void announce(const BusEvent& event) { notify(event); }

  private:
    void unsubscribe(std::uint64_t id);
    void notify(const BusEvent& event);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<HidEndpoint>> devices_;
    std::mutex listeners_mutex_;  // held while notifying: events never overtake each other
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    std::uint64_t next_listener_ = 1;
};

}  // namespace quillbox::sim
