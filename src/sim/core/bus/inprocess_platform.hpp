#pragma once
// The library's platform seams over a virtual HID bus in the same process.

#include <memory>

#include "quillbox/platform/platform.hpp"
#include "sim/core/bus/hid_bus.hpp"

namespace quillbox::sim {

platform::Platform make_inprocess_platform(std::shared_ptr<HidBus> bus);

}  // namespace quillbox::sim
