#include "quillbox/platform/simulator_client.hpp"

#include <cerrno>

#include "quillbox/errors.hpp"
#include "quillbox/platform/simulator_protocol.hpp"

namespace quillbox::platform {

SimulatorClient::SimulatorClient(const std::string& socket_path)
    : stream_(UnixStream::connect(socket_path)) {}

nlohmann::json SimulatorClient::request(nlohmann::json request) {
    auto id = next_id_++;
    request["id"] = id;
    stream_.send(simproto::encode(request));
    auto deadline = std::chrono::steady_clock::now() + RESPONSE_TIMEOUT;
    while (true) {
        auto line = stream_.read_line(deadline, -1, simproto::MAX_LINE);
        if (!line)
            throw IoError("The key simulator did not answer in time", ETIMEDOUT);
        auto message = simproto::decode(*line);
        if (message.contains("event")) {
            events_.push_back(std::move(message));
            continue;
        }
        if (simproto::member_or<std::uint64_t>(message, "id", 0) != id)
            continue;  // a late answer to an abandoned request
        simproto::raise_if_failed(message);
        return message;
    }
}

void SimulatorClient::send(const nlohmann::json& request) {
    stream_.send(simproto::encode(request));
}

void SimulatorClient::collect_ready_events() {
    auto now = std::chrono::steady_clock::now();
    while (auto line = stream_.read_line(now, -1, simproto::MAX_LINE)) {
        auto message = simproto::decode(*line);
        if (message.contains("event"))
            events_.push_back(std::move(message));
    }
}

bool SimulatorClient::receive_event(UnixStream::Deadline deadline, int wake_fd) {
    while (true) {
        auto line = stream_.read_line(deadline, wake_fd, simproto::MAX_LINE);
        if (!line)
            return false;
        auto message = simproto::decode(*line);
        if (!message.contains("event"))
            continue;  // a late answer to an abandoned request
        events_.push_back(std::move(message));
        return true;
    }
}

std::optional<nlohmann::json> SimulatorClient::next_event(UnixStream::Deadline deadline,
                                                          int wake_fd) {
    if (events_.empty() && !receive_event(deadline, wake_fd))
        return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace quillbox::platform
