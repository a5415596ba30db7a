// Request lines of the simulator daemon's socket protocol: every line of the input is decoded,
// dispatched (bus, HID ports and their reports, control commands) and answered, as a client's
// session would handle it, against a simulator with the daemon's default key.

#include <memory>
#include <string_view>

#include "sim/core/key/scenario.hpp"
#include "sim/core/server/request_handler.hpp"
#include "sim/core/simulator.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    using namespace quillbox::sim;
    Simulator simulator;
    auto key = default_key();
    key.reboot_delay = std::chrono::milliseconds(1);
    key.user_presence_timeout = std::chrono::milliseconds(50);
    simulator.add_key(key);
    auto outbox = std::make_shared<Outbox>();
    {
        RequestHandler handler(simulator, outbox);
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        for (int lines = 0; lines < 64 && !rest.empty(); ++lines) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            (void)handler.handle_line(line);
        }
    }
    outbox->close();
    while (outbox->take()) {
    }
    return 0;
}
