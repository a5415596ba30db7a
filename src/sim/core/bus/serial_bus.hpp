#pragma once
// The virtual keys' USB serial ports: the bootloader ports present now, listed as the machine's
// serial ports with their USB ids and serial numbers. Arrivals and departures are announced on
// the HID bus's hot-plug events, as a USB monitor reports any device.

#include <memory>
#include <mutex>
#include <vector>

#include "quillbox/platform/serial.hpp"
#include "sim/core/bus/hid_bus.hpp"

namespace quillbox::sim {

class SerialBus {
  public:
    explicit SerialBus(std::shared_ptr<HidBus> announcer = nullptr)
        : announcer_(std::move(announcer)) {}

    void attach(const platform::SerialPortInfo& port);
    // Nothing when no port of that name is present.
    void detach(const std::string& port);

    std::vector<platform::SerialPortInfo> list() const;

  private:
    void announce(platform::HotplugEvent kind, const platform::SerialPortInfo& port);

    std::shared_ptr<HidBus> announcer_;
    mutable std::mutex mutex_;
    std::vector<platform::SerialPortInfo> ports_;
};

}  // namespace quillbox::sim
