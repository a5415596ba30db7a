/*
 * Keeps the process's platform in one shared pointer guarded by one mutex. current() builds it
 * from the environment on first use. Each ScopedPlatform swaps in a replacement and, when
 * destroyed, restores the one it displaced.
 */
#include "quillbox/platform/platform.hpp"

#include <cstdlib>
#include <mutex>

#include "quillbox/platform/backends.hpp"

namespace quillbox::platform {

namespace {

std::mutex platform_mutex;
std::shared_ptr<Platform> current_platform;

// An empty QUILLBOX_SIMULATOR counts as unset, so the real hidapi, QSerialPort and udev backends
// are used.
std::shared_ptr<Platform> from_environment() {
    const char* socket = std::getenv("QUILLBOX_SIMULATOR");
    if (socket != nullptr && *socket != '\0') return std::make_shared<Platform>(make_simulator_platform(socket));
    Platform real;
    real.hid = make_hidapi_backend();
    real.serial = make_qt_serial_backend();
    real.make_hotplug_monitor = [] { return make_udev_hotplug_monitor(); };
    return std::make_shared<Platform>(std::move(real));
}

}  // namespace

Platform& current() {
    std::lock_guard lock(platform_mutex);
    if (!current_platform) current_platform = from_environment();
    return *current_platform;
}

// If no platform has been created yet, previous_ is null, and the platform is built from the
// environment again on the next current() after this scope ends.
ScopedPlatform::ScopedPlatform(Platform replacement) {
    std::lock_guard lock(platform_mutex);
    previous_ = current_platform;
    current_platform = std::make_shared<Platform>(std::move(replacement));
}

// This restores exactly what was current at construction, so nested scopes have to end in reverse
// order to leave the right platform behind.
ScopedPlatform::~ScopedPlatform() {
    std::lock_guard lock(platform_mutex);
    current_platform = previous_;
}

}  // namespace quillbox::platform
