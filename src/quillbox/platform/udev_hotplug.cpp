// Placeholder until the backend is written: fails clearly when used.
#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"

namespace quillbox::platform {

std::unique_ptr<HotplugMonitor> make_udev_hotplug_monitor() {
    throw Error("make_udev_hotplug_monitor is not available in this build yet");
}

}  // namespace quillbox::platform
