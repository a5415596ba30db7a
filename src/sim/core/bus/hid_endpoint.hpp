#pragma once
// A device as it sits on the virtual HID bus: its descriptor, its open handles, and what it does
// with the output reports written to it.

#include <memory>
#include <mutex>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/platform/hid.hpp"
#include "sim/core/bus/hid_port.hpp"

namespace quillbox::sim {

class HidEndpoint : public std::enable_shared_from_this<HidEndpoint> {
  public:
    explicit HidEndpoint(platform::HidDeviceInfo info) : info_(std::move(info)) {}
    virtual ~HidEndpoint() = default;
    HidEndpoint(const HidEndpoint&) = delete;
    HidEndpoint& operator=(const HidEndpoint&) = delete;

    const platform::HidDeviceInfo& info() const noexcept { return info_; }

    // An output report written through one of the handles, report id first.
    virtual void receive(ByteView report) = 0;

    // Sends one input report to every open handle.
    void send(const Bytes& report);

    // A new handle; throws IoError (ENODEV) once the device has left the bus.
    std::shared_ptr<HidPort> open();

    // The device left the bus: every handle fails from now on.
    void disconnect();

  private:
    platform::HidDeviceInfo info_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<HidPort>> ports_;
    bool disconnected_ = false;
};

}  // namespace quillbox::sim
