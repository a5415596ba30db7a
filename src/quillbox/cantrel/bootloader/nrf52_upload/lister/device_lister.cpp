/*
 * Lists USB devices with their serial ports, grouping the platform's ports by a
 * serial/product/vendor identity. DeviceLister picks its backend when the program is built and
 * runs a fresh enumeration on every query. get_device returns the first listed device that
 * matches.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/lister/device_lister.hpp"

#include <map>

#include <fmt/format.h>

#include "quillbox/platform/platform.hpp"

namespace quillbox::cantrel::nrf52 {

std::vector<EnumeratedDevice> UnixLister::enumerate() {
    std::vector<EnumeratedDevice> devices;
    // Maps each identity to its index in devices, so later ports of the same device are appended
    // to that entry in discovery order.
    std::map<std::string, std::size_t> by_identity;
    // A platform without serial ports (a test's HID-only fake) has no bootloaders to show.
    auto serial = platform::current().serial;
    if (!serial)
        return devices;
    for (auto& port : serial->list_ports()) {
        if (!port.vendor_id || !port.product_id || !port.serial_number)
            continue;
        // Ids are formatted as upper-case hex without padding: 0x239A gives "239A", 0x0F gives
        // "F".
        auto vendor = fmt::format("{:X}", *port.vendor_id);
        auto product = fmt::format("{:X}", *port.product_id);
        auto identity = create_id_string(*port.serial_number, product, vendor);
        auto known = by_identity.find(identity);
        if (known != by_identity.end()) {
            devices[known->second].add_com_port(std::move(port.port));
            continue;
        }
        // The index is recorded before emplace_back, so it equals the new element's position.
        by_identity.emplace(identity, devices.size());
        devices.emplace_back(vendor, product, *port.serial_number,
                             std::vector<std::string>{std::move(port.port)});
    }
    return devices;
}

DeviceLister::DeviceLister() {
#if defined(_WIN32)
    backend_ = std::make_unique<Win32Lister>();
#elif defined(__linux__) || defined(__APPLE__)
    backend_ = std::make_unique<UnixLister>();
#endif
}

std::vector<EnumeratedDevice> DeviceLister::enumerate() {
    if (!backend_)
        return {};
    return backend_->enumerate();
}

std::optional<EnumeratedDevice> DeviceLister::get_device(std::optional<std::string_view> com) {
    // Devices come in backend order, and the port comparison ignores letter case.
    for (auto& device : enumerate())
        if (!com || device.has_com_port(*com))
            return std::move(device);
    return std::nullopt;
}

}  // namespace quillbox::cantrel::nrf52
