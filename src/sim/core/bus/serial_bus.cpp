/*
 * Keeps the present serial ports in arrival order under a mutex and reports each change as a
 * hot-plug event through the optional HidBus. Announcements happen after the lock is released, so
 * a listener may call list() on the same thread without blocking.
 */
#include "sim/core/bus/serial_bus.hpp"

#include <algorithm>

namespace quillbox::sim {

void SerialBus::attach(const platform::SerialPortInfo& port) {
    {
        std::lock_guard lock(mutex_);
        // Names are not checked for duplicates; detach removes the first entry of a name.
        ports_.push_back(port);
    }
    announce(platform::HotplugEvent::Connected, port);
}

void SerialBus::detach(const std::string& port) {
    std::optional<platform::SerialPortInfo> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(ports_.begin(), ports_.end(),
                                  [&](const auto& present) { return present.port == port; });
        if (found == ports_.end())
            return;
        // The copy outlives the erase, so the event can still describe the departed port.
        removed = *found;
        ports_.erase(found);
    }
    announce(platform::HotplugEvent::Disconnected, *removed);
}

std::vector<platform::SerialPortInfo> SerialBus::list() const {
    std::lock_guard lock(mutex_);
    return ports_;
}

void SerialBus::announce(platform::HotplugEvent kind, const platform::SerialPortInfo& port) {
    if (!announcer_)
        return;
    // Missing USB ids become 0 and a missing serial number an empty string in the event.
    platform::HidDeviceInfo device;
    device.path = port.port;
    device.vendor_id = port.vendor_id.value_or(0);
    device.product_id = port.product_id.value_or(0);
    device.serial_number = port.serial_number.value_or("");
    announcer_->announce({kind, device});
}

}  // namespace quillbox::sim
