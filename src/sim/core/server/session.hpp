#pragma once
// One client of the simulator daemon: its requests are read and answered in order on one
// thread, and everything it is sent (responses, reports, events) is written on another.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "quillbox/platform/simulator_socket.hpp"
#include "sim/core/bus/hid_bus.hpp"
#include "sim/core/server/outbox.hpp"
#include "sim/core/simulator.hpp"

namespace quillbox::sim {

class Session {
  public:
    Session(platform::UnixStream stream, Simulator& simulator);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The client went away (or was told to).
    bool finished() const noexcept { return finished_; }
    // Ends the connection; the destructor then joins the threads.
    void shutdown() { stream_.shutdown(); }

  private:
    void read_loop();
    void write_loop();
    nlohmann::json dispatch(const nlohmann::json& request);
    nlohmann::json open(const std::string& path);
    HidPort& port(const nlohmann::json& request);
    void subscribe();

    platform::UnixStream stream_;
    Simulator& simulator_;
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
    std::map<std::int64_t, std::shared_ptr<HidPort>> ports_;  // reader thread only
    std::int64_t next_handle_ = 1;
    nlohmann::json last_handle_;  // of the write being handled
    HidBus::Subscription subscription_;
    std::atomic<bool> finished_{false};
    std::thread writer_;
    std::thread reader_;
};

}  // namespace quillbox::sim
