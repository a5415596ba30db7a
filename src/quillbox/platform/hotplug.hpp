#pragma once
// The hot-plug seam: tells when any USB device arrives or leaves. Callbacks run on the monitor's
// own thread; the receiver hands work to its own thread itself.

#include <functional>
#include <memory>

namespace quillbox::platform {

enum class HotplugEvent { Connected, Disconnected };

class HotplugMonitor {
public:
    using Callback = std::function<void(HotplugEvent)>;
    virtual ~HotplugMonitor() = default;

    // Starts watching; `callback` is called from the monitor's thread until stop() or destruction.
    virtual void start(Callback callback) = 0;
    // Stops watching and joins the monitor's thread; no callback runs after it returns.
    virtual void stop() = 0;
};

}  // namespace quillbox::platform
