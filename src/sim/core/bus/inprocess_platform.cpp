/*
 * Adapts the virtual HidBus to the library's platform interfaces. The HID backend enumerates and
 * opens devices through the bus, and each opened device wraps one HidPort. Each hot-plug monitor
 * subscribes to the bus and relays event kinds to its callback from a thread of its own.
 * make_inprocess_platform builds a Platform whose backend and monitors all share the given bus.
 */
#include "sim/core/bus/inprocess_platform.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::sim {

namespace {

const logging::Logger logger("quillbox.sim.platform");

class InProcessHidDevice : public platform::HidDevice {
  public:
    explicit InProcessHidDevice(std::shared_ptr<HidPort> port) : port_(std::move(port)) {}
    // Closing drops the queued reports and listeners; once the last reference to the port goes,
    // the endpoint prunes it on its next send.
    ~InProcessHidDevice() override { port_->close(); }

    std::size_t write(ByteView report) override {
        port_->write(report);
        // The whole report counts as written, since HidPort::write either passes it on or throws.
        return report.size();
    }
    std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
        return port_->read(timeout);
    }

  private:
    std::shared_ptr<HidPort> port_;
};

class InProcessHidBackend : public platform::HidBackend {
  public:
    explicit InProcessHidBackend(std::shared_ptr<HidBus> bus) : bus_(std::move(bus)) {}

    std::vector<platform::HidDeviceInfo> enumerate(std::uint16_t vendor_id,
                                                   std::uint16_t product_id) override {
        return bus_->enumerate(vendor_id, product_id);
    }
    std::unique_ptr<platform::HidDevice> open(const std::string& path) override {
        return std::make_unique<InProcessHidDevice>(bus_->open(path));
    }

  private:
    std::shared_ptr<HidBus> bus_;
};

// Events are queued from the bus and handed to the callback on the monitor's own thread.
class InProcessHotplugMonitor : public platform::HotplugMonitor {
  public:
    explicit InProcessHotplugMonitor(std::shared_ptr<HidBus> bus) : bus_(std::move(bus)) {}
    ~InProcessHotplugMonitor() override { stop(); }

    void start(Callback callback) override {
        // Restarting first stops and joins any earlier thread and clears leftover events, so two
        // threads never run for one monitor.
        stop();
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
            events_.clear();
        }
        // The bus listener only queues the event kind and returns, since bus listeners must not
        // change the bus; the event's device info is not passed on.
        subscription_ = bus_->subscribe([this](const BusEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event.kind);
            wake_.notify_one();
        });
        thread_ = std::thread([this, callback = std::move(callback)] { run(callback); });
    }

    void stop() override {
        // Unsubscribing first means no bus event is queued once the thread is told to stop. Events
        // still queued at that point are dropped, because run returns as soon as it sees
        // stopping_.
        subscription_.reset();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
    }

  private:
    void run(const Callback& callback) {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !events_.empty(); });
            if (stopping_)
                return;
            auto event = events_.front();
            events_.pop_front();
            // The lock is released around the callback, so a slow callback never blocks the bus
            // thread that queues new events.
            lock.unlock();
            try {
                callback(event);
            } catch (...) {
                // A failing callback is logged, and the loop goes on to the next event.
                logger.log(logging::Level::Error, "A hot-plug callback failed",
                           std::current_exception());
            }
            lock.lock();
        }
    }

    std::shared_ptr<HidBus> bus_;
    HidBus::Subscription subscription_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<platform::HotplugEvent> events_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

platform::Platform make_inprocess_platform(std::shared_ptr<HidBus> bus) {
    platform::Platform result;
    result.hid = std::make_shared<InProcessHidBackend>(bus);
    // Each call makes a new monitor with its own thread and subscription on the same bus.
    result.make_hotplug_monitor = [bus]() -> std::unique_ptr<platform::HotplugMonitor> {
        return std::make_unique<InProcessHotplugMonitor>(bus);
    };
    return result;
}

}  // namespace quillbox::sim
