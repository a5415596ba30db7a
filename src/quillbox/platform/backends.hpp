#pragma once
// Factories of the concrete backends; platform.cpp picks among them once per process.

#include <memory>
#include <string>

#include "quillbox/platform/platform.hpp"

namespace quillbox::platform {

// Real HID devices through hidapi (hidraw on Linux).
std::shared_ptr<HidBackend> make_hidapi_backend();

// Real USB hot-plug events through libudev.
std::unique_ptr<HotplugMonitor> make_udev_hotplug_monitor();

// The virtual keys of a simulator daemon listening on the Unix socket `socket_path`.
Platform make_simulator_platform(const std::string& socket_path);

}  // namespace quillbox::platform
