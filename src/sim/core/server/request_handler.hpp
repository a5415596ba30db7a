#pragma once
// The requests of one simulator client, one line at a time: decoded, dispatched to the
// simulator (bus, open HID ports, control commands) and answered. Reports and events for the
// client go to its outbox. Used by a Session's reader thread, or directly on a buffer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/core/bus/hid_bus.hpp"
#include "sim/core/server/outbox.hpp"
#include "sim/core/simulator.hpp"

namespace quillbox::sim {

class RequestHandler {
  public:
    RequestHandler(Simulator& simulator, std::shared_ptr<Outbox> outbox);
    ~RequestHandler() { close(); }
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    // The response line (newline included) to a request line (without its newline); absent for
    // a write that asked for no reply and succeeded. A failed write without reply is answered
    // with a "write_failed" event of its handle instead.
    std::optional<std::string> handle_line(std::string_view line);

    // Ends the subscription and closes every port the client opened.
    void close();

  private:
    nlohmann::json dispatch(const nlohmann::json& request);
    nlohmann::json open(const std::string& path);
    HidPort& port(const nlohmann::json& request);
    void subscribe();

    Simulator& simulator_;
    std::shared_ptr<Outbox> outbox_;
    std::map<std::int64_t, std::shared_ptr<HidPort>> ports_;
    std::int64_t next_handle_ = 1;
    nlohmann::json last_handle_;  // of the write being handled
    HidBus::Subscription subscription_;
};

}  // namespace quillbox::sim
