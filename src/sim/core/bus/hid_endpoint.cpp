/*
 * Fans each input report out to the device's open handles, which it keeps only as weak references,
 * so a handle the host has dropped simply expires. send and disconnect both copy the live handles
 * while holding the lock and call them after releasing it. This lets a handle's listener reach the
 * endpoint again without blocking on its mutex.
 */
#include "sim/core/bus/hid_endpoint.hpp"

#include <cerrno>

#include "quillbox/errors.hpp"

namespace quillbox::sim {

void HidEndpoint::send(const Bytes& report) {
    std::vector<std::shared_ptr<HidPort>> receivers;
    {
        std::lock_guard lock(mutex_);
        // Handles destroyed since the last send are pruned here, so the list does not grow with
        // every open and close.
        std::erase_if(ports_, [](const auto& port) { return port.expired(); });
        for (const auto& port : ports_)
            if (auto open = port.lock())
                receivers.push_back(std::move(open));
    }
    for (const auto& port : receivers)
        port->deliver(report);
}

std::shared_ptr<HidPort> HidEndpoint::open() {
    std::lock_guard lock(mutex_);
    if (disconnected_)
        throw IoError("No HID device at " + info_.path, ENODEV);
    auto port = std::make_shared<HidPort>(weak_from_this());
    ports_.push_back(port);
    return port;
}

void HidEndpoint::disconnect() {
    std::vector<std::shared_ptr<HidPort>> receivers;
    {
        std::lock_guard lock(mutex_);
        disconnected_ = true;
        for (const auto& port : ports_)
            if (auto open = port.lock())
                receivers.push_back(std::move(open));
        // Once cleared, later sends reach no handle, and open refuses new ones because of the flag
        // set above.
        ports_.clear();
    }
    for (const auto& port : receivers)
        port->device_gone();
}

}  // namespace quillbox::sim
