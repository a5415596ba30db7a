// USB hot-plug events from the udev netlink monitor, on a thread of the monitor's own.
//
// Only whole USB devices are reported (subsystem "usb", type "usb_device"), so a key that
// arrives gives one event, not one per interface. The thread sleeps in poll() on the monitor's
// socket and on an eventfd that stop() signals, so stopping never waits for a USB event.
//
// A monitor socket that fails (an error on it, or events lost because its buffer overflowed) is
// opened anew, with a growing pause while that fails; then the receiver is told to look at the
// keys again (a disconnect and a connect), since any may have come or gone meanwhile.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/backends.hpp"

namespace quillbox::platform {

namespace {

const logging::Logger& log() {
    static const logging::Logger logger("quillbox.platform.udev_hotplug");
    return logger;
}

struct UdevDeleter {
    void operator()(udev* u) const noexcept { udev_unref(u); }
    void operator()(udev_monitor* m) const noexcept { udev_monitor_unref(m); }
    void operator()(udev_device* d) const noexcept { udev_device_unref(d); }
};

using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using MonitorPtr = std::unique_ptr<udev_monitor, UdevDeleter>;
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

class UdevHotplugMonitor : public HotplugMonitor {
  public:
    UdevHotplugMonitor() : stop_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (stop_event_.get() < 0)
            throw IoError("Cannot create the hot-plug stop event", errno);
    }

    ~UdevHotplugMonitor() override { stop(); }

    void start(Callback callback) override {
        stop();
        UdevPtr context(udev_new());
        if (!context)
            throw IoError("Cannot open udev");
        MonitorPtr monitor = open_monitor(*context);
        drain_stop_event();
        thread_ = std::thread([this, context = std::move(context), monitor = std::move(monitor),
                               callback = std::move(callback)]() mutable {
            watch(*context, std::move(monitor), callback);
        });
    }

    void stop() override {
        if (!thread_.joinable())
            return;
        const std::uint64_t one = 1;
        if (::write(stop_event_.get(), &one, sizeof one) != sizeof one)
            log().warning("cannot signal the hot-plug thread: {}", std::strerror(errno));
        thread_.join();
    }

  private:
    static constexpr std::chrono::milliseconds FIRST_REOPEN_PAUSE{100};
    static constexpr std::chrono::milliseconds LONGEST_REOPEN_PAUSE{5000};

    static MonitorPtr open_monitor(udev& context) {
        MonitorPtr monitor(udev_monitor_new_from_netlink(&context, "udev"));
        if (!monitor)
            throw IoError("Cannot open the udev monitor", errno);
        if (int rc =
                udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device");
            rc < 0)
            throw IoError("Cannot filter udev events", -rc);
        if (int rc = udev_monitor_enable_receiving(monitor.get()); rc < 0)
            throw IoError("Cannot receive udev events", -rc);
        return monitor;
    }

    void drain_stop_event() {
        std::uint64_t count = 0;
        while (::read(stop_event_.get(), &count, sizeof count) > 0) {
        }
    }

    // Waits `pause` unless stop() comes first; false then.
    bool wait_unless_stopped(std::chrono::milliseconds pause) const {
        pollfd stop{stop_event_.get(), POLLIN, 0};
        for (;;) {
            int ready = ::poll(&stop, 1, static_cast<int>(pause.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            return ready == 0;
        }
    }

    // A new monitor after the old one failed; none when stop() came first.
    MonitorPtr reopen(udev& context) const {
        auto pause = FIRST_REOPEN_PAUSE;
        for (;;) {
            if (!wait_unless_stopped(pause))
                return nullptr;
            try {
                return open_monitor(context);
            } catch (const IoError& e) {
                log().warning("cannot reopen the udev monitor: {}", e.what());
            }
            pause = std::min(pause * 2, LONGEST_REOPEN_PAUSE);
        }
    }

    static void deliver(const Callback& callback, HotplugEvent event) {
        try {
            callback(event);
        } catch (...) {
            // The receiver should have handled it; keep watching for the next event.
            log().log(logging::Level::Error, "hot-plug callback failed", std::current_exception());
        }
    }

    // Watches until stop(); false when the monitor's socket failed and must be opened anew.
    bool watch_events(udev_monitor& monitor, const Callback& callback) {
        pollfd fds[2] = {{udev_monitor_get_fd(&monitor), POLLIN, 0},
                         {stop_event_.get(), POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                log().error("hot-plug monitor failed: {}", std::strerror(errno));
                return false;
            }
            if ((fds[1].revents & POLLIN) != 0)
                return true;
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                log().error("the udev monitor's socket failed");
                return false;
            }
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            errno = 0;
            DevicePtr device(udev_monitor_receive_device(&monitor));
            if (!device) {
                if (errno == ENOBUFS) {
                    log().warning("udev events were lost (receive buffer full)");
                    return false;
                }
                continue;
            }
            const char* action = udev_device_get_action(device.get());
            if (action == nullptr)
                continue;
            const std::string_view what(action);
            if (what == "add") {
                deliver(callback, HotplugEvent::Connected);
            } else if (what == "remove") {
                deliver(callback, HotplugEvent::Disconnected);
            }
        }
    }

    void watch(udev& context, MonitorPtr monitor, const Callback& callback) {
        while (!watch_events(*monitor, callback)) {
            monitor.reset();
            monitor = reopen(context);
            if (!monitor)
                return;
            log().info("udev monitor reopened");
            deliver(callback, HotplugEvent::Disconnected);
            deliver(callback, HotplugEvent::Connected);
        }
    }

    FileDescriptor stop_event_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<HotplugMonitor> make_udev_hotplug_monitor() {
    return std::make_unique<UdevHotplugMonitor>();
}

}  // namespace quillbox::platform
