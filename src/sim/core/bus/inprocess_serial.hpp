#pragma once
// The serial-port seam over an in-process simulator: its bootloader ports are listed from the
// serial bus and opened as the pseudo-terminals they are, through the library's own code path.

#include <memory>

#include "quillbox/platform/serial.hpp"
#include "sim/core/bus/serial_bus.hpp"

namespace quillbox::sim {

std::shared_ptr<platform::SerialBackend> make_inprocess_serial_backend(
    std::shared_ptr<SerialBus> bus);

}  // namespace quillbox::sim
