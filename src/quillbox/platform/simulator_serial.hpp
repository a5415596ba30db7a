#pragma once
// The serial ports in the key simulator's socket protocol: the daemon lists the pseudo-terminals
// of its keys in their bootloaders as USB serial ports ("serial_ports" request).

#include <nlohmann/json.hpp>

#include "quillbox/platform/serial.hpp"

namespace quillbox::platform::simproto {

// {"port", "vendor_id", "product_id", "serial_number"}; absent members are left out.
nlohmann::json serial_port_to_json(const SerialPortInfo& port);
// Throws IoError when "port" is missing or a member has the wrong type.
SerialPortInfo serial_port_from_json(const nlohmann::json& port);

}  // namespace quillbox::platform::simproto
