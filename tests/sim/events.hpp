#pragma once
// Collects hot-plug events from a monitor and waits for them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "quillbox/platform/hotplug.hpp"

namespace sim_test {

class EventLog {
  public:
    using Event = quillbox::platform::HotplugEvent;

    quillbox::platform::HotplugMonitor::Callback callback() {
        return [this](Event event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }

    // Waits until at least `count` events came; returns what came by then.
    std::vector<Event> wait_for(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace sim_test
