#pragma once
// One USB device that owns serial ports, as the port lister reports it.

#include <string>
#include <string_view>
#include <vector>

namespace quillbox::cantrel::nrf52 {

struct EnumeratedDevice {
    std::string vendor_id;   // upper-case hexadecimal digits, no prefix, no leading zeros
    std::string product_id;  // likewise
    std::string serial_number;
    std::vector<std::string> com_ports;  // in discovery order; never empty once listed

    EnumeratedDevice(std::string vendor_id, std::string product_id, std::string serial_number,
                     std::vector<std::string> com_ports = {});

    // Appends a port; on macOS a "/dev/cu." name is kept as "/dev/tty.".
    void add_com_port(std::string port);
    // Whether one of its ports is `port`, regardless of letter case.
    bool has_com_port(std::string_view port) const;
    const std::string& get_first_available_com_port() const { return com_ports.front(); }

    // "{\nvendor_id: ...\nproduct_id: ...\nserial_number: ...\nCOM: [...]\n}"
    std::string to_string() const;
};

// "{serial}-{pid}-{vid}": the identity that groups the ports of one device.
std::string create_id_string(std::string_view serial_number, std::string_view product_id,
                             std::string_view vendor_id);

}  // namespace quillbox::cantrel::nrf52
