#pragma once
// The machine as the library sees it: one backend per seam, chosen once per process. When the
// environment variable QUILLBOX_SIMULATOR names a simulator socket, the seams reach the virtual
// keys behind it; otherwise they reach the real machine. Tests replace the whole set in-process.

#include <functional>
#include <memory>

#include "quillbox/platform/hid.hpp"
#include "quillbox/platform/hotplug.hpp"
#include "quillbox/platform/serial.hpp"

namespace quillbox::platform {

struct Platform {
    std::shared_ptr<HidBackend> hid;
    // Creates a new monitor for the caller to own.
    std::function<std::unique_ptr<HotplugMonitor>()> make_hotplug_monitor;
    std::shared_ptr<SerialBackend> serial = nullptr;
};

// The process's platform, created on first use from the environment.
Platform& current();

// Replaces the process's platform while it lives (tests, tools).
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    std::shared_ptr<Platform> previous_;
};

}  // namespace quillbox::platform
