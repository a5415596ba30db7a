#pragma once
// One client of the simulator daemon: its requests are read and answered in order on one
// thread, and everything it is sent (responses, reports, events) is written on another.

#include <atomic>
#include <memory>
#include <thread>

#include "quillbox/platform/simulator_socket.hpp"
#include "sim/core/server/outbox.hpp"
#include "sim/core/server/request_handler.hpp"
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

    platform::UnixStream stream_;
    Simulator& simulator_;
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
    RequestHandler handler_{simulator_, outbox_};  // reader thread only
    std::atomic<bool> finished_{false};
    std::thread writer_;
    std::thread reader_;
};

}  // namespace quillbox::sim
