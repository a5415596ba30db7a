#pragma once
// Finds the USB devices that own serial ports, with their ports grouped per device. The backend
// follows the operating system: the serial-port seam's list on Linux and macOS (real ports, or
// the key simulator's), the device-installation interface and registry on Windows, none
// elsewhere.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quillbox/cantrel/bootloader/nrf52_upload/lister/enumerated_device.hpp"

namespace quillbox::cantrel::nrf52 {

class AbstractLister {
  public:
    virtual ~AbstractLister() = default;
    virtual std::vector<EnumeratedDevice> enumerate() = 0;
};

// Groups the serial-port seam's ports by device. Ports without a USB vendor id, product id or
// serial number are left out.
class UnixLister : public AbstractLister {
  public:
    std::vector<EnumeratedDevice> enumerate() override;
};

#ifdef _WIN32
// USB devices with serial ports, from SetupAPI and the registry.
class Win32Lister : public AbstractLister {
  public:
    std::vector<EnumeratedDevice> enumerate() override;
};
#endif

class DeviceLister {
  public:
    DeviceLister();
    // For tests: a given backend.
    explicit DeviceLister(std::unique_ptr<AbstractLister> backend) : backend_(std::move(backend)) {}

    // Empty on a platform without backend.
    std::vector<EnumeratedDevice> enumerate();
    // The first device owning the port `com` (any letter case); without `com`, the first device.
    std::optional<EnumeratedDevice> get_device(std::optional<std::string_view> com = std::nullopt);

  private:
    std::unique_ptr<AbstractLister> backend_;
};

}  // namespace quillbox::cantrel::nrf52
