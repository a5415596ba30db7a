/*
 * Implements EnumeratedDevice. Every port, whether given to the constructor or added later, goes
 * through add_com_port, so the macOS renaming applies to all of them. Port lookup ignores letter
 * case, and create_id_string builds the key that groups one device's ports.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/lister/enumerated_device.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillbox::cantrel::nrf52 {

namespace {

// Strings of different length never match. Each char is cast to unsigned char first, because
// std::tolower on a negative char is undefined.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

EnumeratedDevice::EnumeratedDevice(std::string vendor_id, std::string product_id,
                                   std::string serial_number, std::vector<std::string> com_ports)
    : vendor_id(std::move(vendor_id)),
      product_id(std::move(product_id)),
      serial_number(std::move(serial_number)) {
    for (auto& port : com_ports)
        add_com_port(std::move(port));
}

void EnumeratedDevice::add_com_port(std::string port) {
#ifdef __APPLE__
    // The call-out device is listed, but the dial-in name is the one that stays stable.
    constexpr std::string_view call_out = "/dev/cu.";
    // For example, "/dev/cu.usbmodem1" is stored as "/dev/tty.usbmodem1".
    if (port.starts_with(call_out))
        port = "/dev/tty." + port.substr(call_out.size());
#endif
    com_ports.push_back(std::move(port));
}

bool EnumeratedDevice::has_com_port(std::string_view port) const {
    return std::any_of(com_ports.begin(), com_ports.end(),
                       [&](const auto& own) { return equal_ignoring_case(own, port); });
}

std::string EnumeratedDevice::to_string() const {
    // Doubled braces are literal braces in fmt; fmt/ranges prints com_ports as a bracketed list of
    // quoted names.
    return fmt::format("{{\nvendor_id: {}\nproduct_id: {}\nserial_number: {}\nCOM: {}\n}}",
                       vendor_id, product_id, serial_number, com_ports);
}

std::string create_id_string(std::string_view serial_number, std::string_view product_id,
                             std::string_view vendor_id) {
    // Serial "ABC", product "52" and vendor "239A" give "ABC-52-239A".
    return fmt::format("{}-{}-{}", serial_number, product_id, vendor_id);
}

}  // namespace quillbox::cantrel::nrf52
