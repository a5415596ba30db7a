#pragma once
// One connection to the key simulator daemon: requests with their responses, and the events that
// arrive in between, kept in order for the caller.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillbox/platform/simulator_socket.hpp"

namespace quillbox::platform {

class SimulatorClient {
  public:
    // How long a request waits for its response before the daemon counts as gone.
    static constexpr std::chrono::seconds RESPONSE_TIMEOUT{10};
    // Events received and not yet taken, at most: a daemon that floods a connection ends it with
    // IoError instead of filling the memory.
    static constexpr std::size_t MAX_QUEUED_EVENTS = 4096;

    // Connects; throws ConnectionError when no daemon listens at `socket_path` or when the
    // socket belongs to another user (every PIN passes through it).
    explicit SimulatorClient(const std::string& socket_path);
    // Adopts a stream that is already connected to a daemon (tests, fuzzing).
    explicit SimulatorClient(UnixStream stream) : stream_(std::move(stream)) {}

    // Sends `request` (its "id" is set here) and returns the successful response. A failure
    // response is thrown as the failure it names; a lost or silent daemon gives IoError.
    nlohmann::json request(nlohmann::json request);

    // Sends a request that asks for no response ("reply": false). The encoded line is wiped.
    void send(const nlohmann::json& request);

    // Reads whatever has already arrived, without waiting, into the event queue.
    void collect_ready_events();
    // Waits for one more event and queues it; false at `deadline` or when `wake_fd` is readable.
    bool receive_event(UnixStream::Deadline deadline, int wake_fd = -1);
    // The events received and not yet taken, oldest first.
    std::deque<nlohmann::json>& events() noexcept { return events_; }

    // Takes the oldest event, waiting for one as receive_event() does.
    std::optional<nlohmann::json> next_event(UnixStream::Deadline deadline, int wake_fd = -1);

    // Ends the connection; a thread blocked in next_event() gets IoError.
    void shutdown() { stream_.shutdown(); }

  private:
    // The next line as a message; the line itself is wiped.
    std::optional<nlohmann::json> read_message(UnixStream::Deadline deadline, int wake_fd = -1);
    void queue_event(nlohmann::json event);

    UnixStream stream_;
    std::uint64_t next_id_ = 1;
    std::deque<nlohmann::json> events_;
};

}  // namespace quillbox::platform
