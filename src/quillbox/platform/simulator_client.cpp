/*
 * Sends requests over one UnixStream and matches each response to its request by a rising id.
 * Events that arrive while waiting go into a bounded queue, which next_event() and receive_event()
 * hand out oldest first. Incoming lines are wiped once decoded, and so is each line that send()
 * encodes, since PINs pass through. A message whose id is null is a refusal of the whole
 * connection and is thrown as the failure it names.
 */
#include "quillbox/platform/simulator_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/platform/simulator_protocol.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::platform {

namespace {

// Another user's daemon would see every PIN and password typed for its keys.
UnixStream connect_to_own_socket(const std::string& socket_path) {
    // When stat fails (no socket there), the ownership check is skipped and connect reports the
    // failure.
    struct stat status {};
    if (::stat(socket_path.c_str(), &status) == 0 && status.st_uid != ::geteuid())
        throw ConnectionError(
            fmt::format("The key simulator's socket {} belongs to another user; refusing to use "
                        "it",
                        socket_path));
    return UnixStream::connect(socket_path);
}

}  // namespace

SimulatorClient::SimulatorClient(const std::string& socket_path)
    : stream_(connect_to_own_socket(socket_path)) {}

std::optional<nlohmann::json> SimulatorClient::read_message(UnixStream::Deadline deadline,
                                                            int wake_fd) {
    // No line by the deadline, or a readable wake_fd, gives nullopt; a line longer than
    // simproto::MAX_LINE is left to read_line.
    auto line = stream_.read_line(deadline, wake_fd, simproto::MAX_LINE);
    if (!line)
        return std::nullopt;
    // The line is wiped whether decode succeeds or throws, so a malformed line is not left in
    // memory either.
    try {
        auto message = simproto::decode(*line);
        secure_wipe(line->data(), line->size());
        return message;
    } catch (...) {
        secure_wipe(line->data(), line->size());
        throw;
    }
}

void SimulatorClient::queue_event(nlohmann::json event) {
    // Throws before growing the queue, so it never holds more than MAX_QUEUED_EVENTS.
    if (events_.size() >= MAX_QUEUED_EVENTS)
        throw IoError("The key simulator sent more events than were taken", EOVERFLOW);
    events_.push_back(std::move(event));
}

nlohmann::json SimulatorClient::request(nlohmann::json request) {
    // Ids start at 1 and only rise, so a late answer to an abandoned request never matches the
    // current one.
    auto id = next_id_++;
    request["id"] = id;
    try {
        stream_.send(simproto::encode(request));
    } catch (const IoError&) {
        // A daemon that refuses the connection says why before it closes it.
        std::optional<nlohmann::json> refusal;
        try {
            // A deadline of now reads only what has already arrived, without waiting.
            refusal = read_message(std::chrono::steady_clock::now());
        } catch (const IoError&) {
            // Nothing readable was left: the failure of the send is the one to report.
        }
        // Only a null-id failure is thrown in place of the send error; anything else, including a
        // refusal with ok true, lets the send error be rethrown.
        if (refusal && refusal->contains("id") && (*refusal)["id"].is_null())
            simproto::raise_if_failed(*refusal);
        throw;
    }
    // One deadline covers the whole wait, including events and stale answers read meanwhile.
    auto deadline = std::chrono::steady_clock::now() + RESPONSE_TIMEOUT;
    while (true) {
        auto message = read_message(deadline);
        if (!message)
            throw IoError("The key simulator did not answer in time", ETIMEDOUT);
        if (message->contains("event")) {
            queue_event(std::move(*message));
            continue;
        }
        const auto found = message->find("id");
        // A refusal of the connection as a whole (too many clients) answers no request.
        const bool to_nobody = found != message->end() && found->is_null();
        // Without an id the fallback is 0, which no request carries, so such a message is skipped.
        if (!to_nobody && simproto::member_or<std::uint64_t>(*message, "id", 0) != id)
            continue;  // a late answer to an abandoned request
        // A null-id message that reports success is not a valid answer and becomes a protocol
        // error on the next line.
        simproto::raise_if_failed(*message);
        if (to_nobody)
            throw IoError("The key simulator sent a malformed message", EPROTO);
        return std::move(*message);
    }
}

void SimulatorClient::send(const nlohmann::json& request) {
    std::string line = simproto::encode(request);
    try {
        stream_.send(line);
    } catch (...) {
        secure_wipe(line.data(), line.size());
        throw;
    }
    secure_wipe(line.data(), line.size());
}

void SimulatorClient::collect_ready_events() {
    auto now = std::chrono::steady_clock::now();
    while (auto message = read_message(now)) {
        if (message->contains("event"))
            queue_event(std::move(*message));
    }
}

bool SimulatorClient::receive_event(UnixStream::Deadline deadline, int wake_fd) {
    while (true) {
        auto message = read_message(deadline, wake_fd);
        if (!message)
            return false;
        // Non-event messages read here are dropped.
        if (!message->contains("event"))
            continue;  // a late answer to an abandoned request
        queue_event(std::move(*message));
        return true;
    }
}

std::optional<nlohmann::json> SimulatorClient::next_event(UnixStream::Deadline deadline,
                                                          int wake_fd) {
    // Queued events are taken first; the stream is read only when the queue is empty.
    if (events_.empty() && !receive_event(deadline, wake_fd))
        return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace quillbox::platform
