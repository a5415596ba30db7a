// The platform seams over a key simulator daemon. Every open HID device has its own connection
// (as every open hidraw handle has its own file); listing opens a short one; a hot-plug monitor
// keeps one subscribed to the daemon's events and calls back on its own thread.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <thread>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/backends.hpp"
#include "quillbox/platform/simulator_client.hpp"
#include "quillbox/platform/simulator_protocol.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::platform {

namespace {

const logging::Logger logger("quillbox.platform.simulator");

// The largest report a HID device of ours sends (64 bytes for CTAPHID and MCU boot); the
// hidapi backend reads no more either.
constexpr std::size_t MAX_REPORT_SIZE = 1024;

[[noreturn]] void malformed_message() {
    throw IoError("The key simulator sent a malformed message", EPROTO);
}

// The hexadecimal text of an event's "data", for wiping once read.
std::string* report_text(nlohmann::json& event) {
    auto found = event.find("data");
    return found != event.end() && found->is_string() ? found->get_ptr<std::string*>() : nullptr;
}

class SimulatorHidDevice : public HidDevice {
  public:
    SimulatorHidDevice(std::unique_ptr<SimulatorClient> client, std::int64_t handle)
        : client_(std::move(client)), handle_(handle) {}

    // Like a HID write, a report write is not acknowledged: the daemon reports a failed write as
    // an event, which fails the next write, and a vanished device as "closed". The daemon takes
    // whole reports.
    std::size_t write(ByteView report) override {
        client_->collect_ready_events();
        auto& events = client_->events();
        for (const auto& event : events) {
            if (mine(event) && kind_of(event) == "closed")
                gone_ = true;
        }
        auto failed = std::find_if(events.begin(), events.end(), [this](const auto& event) {
            return mine(event) && kind_of(event) == "write_failed";
        });
        if (failed != events.end()) {
            const auto failure = std::move(*failed);
            events.erase(failed);
            // Whatever the daemon says, a failed report write is an input/output failure.
            throw IoError(simproto::member_or<std::string>(failure, "error",
                                                           "The key simulator could not write "
                                                           "the report"),
                          simproto::member_or<int>(failure, "errno", EIO));
        }
        if (gone_)
            throw IoError("The HID device is gone", EIO);
        nlohmann::json request = {
            {"op", "write"}, {"handle", handle_}, {"data", to_hex(report)}, {"reply", false}};
        auto& text = *report_text(request);
        try {
            client_->send(request);
        } catch (...) {
            secure_wipe(text.data(), text.size());
            throw;
        }
        secure_wipe(text.data(), text.size());
        return report.size();
    }

    // Reports and the device's leaving come in order; write failures stay for the next write.
    std::optional<Bytes> read(std::chrono::milliseconds timeout) override {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!gone_) {
            auto& events = client_->events();
            auto found = std::find_if(events.begin(), events.end(), [this](const auto& event) {
                return mine(event) && kind_of(event) != "write_failed";
            });
            if (found == events.end()) {
                if (!client_->receive_event(deadline))
                    return std::nullopt;
                continue;
            }
            auto event = std::move(*found);
            events.erase(found);
            const auto kind = kind_of(event);
            if (kind == "closed") {
                gone_ = true;
                continue;
            }
            if (kind != "report")
                malformed_message();
            return decode_report(event);
        }
        throw IoError("The HID device is gone", EIO);
    }

  private:
    bool mine(const nlohmann::json& event) const {
        return simproto::member_or<std::int64_t>(event, "handle", -1) == handle_;
    }

    static std::string kind_of(const nlohmann::json& event) {
        return simproto::member_or<std::string>(event, "event", "");
    }

    // The report of a "report" event; its text is wiped, since reports carry PINs.
    static Bytes decode_report(nlohmann::json& event) {
        std::string* text = report_text(event);
        if (text == nullptr)
            malformed_message();
        Bytes report;
        try {
            report = from_hex(*text);
        } catch (const ValueError&) {
            secure_wipe(text->data(), text->size());
            malformed_message();
        }
        secure_wipe(text->data(), text->size());
        if (report.empty() || report.size() > MAX_REPORT_SIZE)
            malformed_message();
        return report;
    }

    std::unique_ptr<SimulatorClient> client_;
    std::int64_t handle_;
    bool gone_ = false;
};

class SimulatorHidBackend : public HidBackend {
  public:
    explicit SimulatorHidBackend(SimulatorConnector connect) : connect_(std::move(connect)) {}

    std::vector<HidDeviceInfo> enumerate(std::uint16_t vendor_id,
                                         std::uint16_t product_id) override {
        auto client = connect_();
        auto response = client->request(
            {{"op", "enumerate"}, {"vendor_id", vendor_id}, {"product_id", product_id}});
        std::vector<HidDeviceInfo> devices;
        if (!response.contains("devices") || !response["devices"].is_array())
            throw IoError("The key simulator sent a malformed device list", EPROTO);
        for (const auto& device : response["devices"])
            devices.push_back(simproto::device_from_json(device));
        return devices;
    }

    std::unique_ptr<HidDevice> open(const std::string& path) override {
        auto client = connect_();
        auto response = client->request({{"op", "open"}, {"path", path}});
        auto handle = simproto::member_or<std::int64_t>(response, "handle", -1);
        if (handle < 0)
            throw IoError("The key simulator sent no handle", EPROTO);
        return std::make_unique<SimulatorHidDevice>(std::move(client), handle);
    }

  private:
    SimulatorConnector connect_;
};

// A self-pipe that wakes the monitor's thread.
class WakePipe {
  public:
    WakePipe() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw IoError("Cannot create a pipe", errno);
    }
    ~WakePipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    int read_end() const { return fds_[0]; }
    void wake() {
        char byte = 1;
        [[maybe_unused]] auto written = ::write(fds_[1], &byte, 1);
    }

  private:
    int fds_[2];
};

// Follows the daemon's hot-plug events. A daemon that goes away (stopped, restarted) is looked
// for again with a growing pause; once it is back, the receiver is told to look at the keys
// again (a disconnect and a connect), since any may have come or gone meanwhile.
class SimulatorHotplugMonitor : public HotplugMonitor {
  public:
    static constexpr std::chrono::milliseconds FIRST_RECONNECT_PAUSE{100};
    static constexpr std::chrono::milliseconds LONGEST_RECONNECT_PAUSE{3000};

    explicit SimulatorHotplugMonitor(SimulatorConnector connect) : connect_(std::move(connect)) {}
    ~SimulatorHotplugMonitor() override { stop(); }

    void start(Callback callback) override {
        stop();
        auto client = subscribe();
        wake_ = std::make_unique<WakePipe>();
        thread_ = std::thread(
            [this, client = std::move(client), callback = std::move(callback)]() mutable {
                run(std::move(client), callback);
            });
    }

    void stop() override {
        if (!thread_.joinable())
            return;
        wake_->wake();
        thread_.join();
        wake_.reset();
    }

  private:
    std::unique_ptr<SimulatorClient> subscribe() const {
        auto client = connect_();
        client->request({{"op", "subscribe"}});
        return client;
    }

    static void deliver(const Callback& callback, HotplugEvent event) {
        try {
            callback(event);
        } catch (...) {
            logger.log(logging::Level::Error, "A hot-plug callback failed",
                       std::current_exception());
        }
    }

    void run(std::unique_ptr<SimulatorClient> client, const Callback& callback) {
        for (;;) {
            if (!client) {
                client = reconnect();
                if (!client)
                    return;
                logger.info("Hot-plug events from the key simulator resumed");
                // Keys may have come or gone meanwhile.
                deliver(callback, HotplugEvent::Disconnected);
                deliver(callback, HotplugEvent::Connected);
            }
            try {
                while (auto event = client->next_event(std::nullopt, wake_->read_end())) {
                    auto kind = simproto::member_or<std::string>(*event, "event", "");
                    if (kind == "connected")
                        deliver(callback, HotplugEvent::Connected);
                    else if (kind == "disconnected")
                        deliver(callback, HotplugEvent::Disconnected);
                }
                return;  // stop() woke us
            } catch (const IoError&) {
                logger.log(logging::Level::Warning,
                           "Hot-plug events from the key simulator ended; reconnecting",
                           std::current_exception());
            }
            client.reset();
        }
    }

    // A new subscription once the daemon answers again; none when stop() came first.
    std::unique_ptr<SimulatorClient> reconnect() const {
        auto pause = FIRST_RECONNECT_PAUSE;
        for (;;) {
            if (!wait_unless_stopped(pause))
                return nullptr;
            try {
                return subscribe();
            } catch (const Error& e) {
                logger.debug("The key simulator is not back yet: {}", e.what());
            }
            pause = std::min(pause * 2, LONGEST_RECONNECT_PAUSE);
        }
    }

    // False when stop() was asked during the pause.
    bool wait_unless_stopped(std::chrono::milliseconds pause) const {
        pollfd wake{wake_->read_end(), POLLIN, 0};
        for (;;) {
            int ready = ::poll(&wake, 1, static_cast<int>(pause.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            return ready == 0;
        }
    }

    SimulatorConnector connect_;
    std::unique_ptr<WakePipe> wake_;
    std::thread thread_;
};

}  // namespace

Platform make_simulator_platform(SimulatorConnector connect) {
    Platform platform;
    platform.hid = std::make_shared<SimulatorHidBackend>(connect);
    platform.serial = make_simulator_serial_backend(connect);
    platform.make_hotplug_monitor = [connect]() -> std::unique_ptr<HotplugMonitor> {
        return std::make_unique<SimulatorHotplugMonitor>(connect);
    };
    return platform;
}

Platform make_simulator_platform(const std::string& socket_path) {
    return make_simulator_platform(
        [socket_path] { return std::make_unique<SimulatorClient>(socket_path); });
}

}  // namespace quillbox::platform
