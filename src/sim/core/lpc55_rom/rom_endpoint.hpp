#pragma once
// An LPC55 key in its ROM bootloader as it shows on the HID bus: numbered reports go to the ROM.

#include <mutex>

#include "sim/core/bus/hid_endpoint.hpp"
#include "sim/core/lpc55_rom/lpc55_rom.hpp"

namespace quillbox::sim {

class Lpc55RomEndpoint : public HidEndpoint {
  public:
    Lpc55RomEndpoint(platform::HidDeviceInfo info, Lpc55Rom& rom)
        : HidEndpoint(std::move(info)), rom_(&rom) {}

    void receive(ByteView report) override {
        std::lock_guard lock(mutex_);
        if (rom_ != nullptr)
            rom_->receive(report);
    }

    // Once it returns, no report reaches the ROM any more.
    void unbind() {
        std::lock_guard lock(mutex_);
        rom_ = nullptr;
    }

  private:
    std::mutex mutex_;
    Lpc55Rom* rom_;
};

}  // namespace quillbox::sim
