#include "sim/core/server/session.hpp"

#include "quillbox/errors.hpp"
#include "quillbox/platform/simulator_protocol.hpp"

namespace quillbox::sim {

namespace simproto = platform::simproto;

Session::Session(platform::UnixStream stream, Simulator& simulator)
    : stream_(std::move(stream)), simulator_(simulator) {
    try {
        writer_ = std::thread([this] { write_loop(); });
        reader_ = std::thread([this] { read_loop(); });
    } catch (...) {
        // A thread that could not start (no memory for its stack) ends this connection only:
        // the writer that did start is stopped and joined before the failure goes on.
        outbox_->close();
        stream_.shutdown();
        if (writer_.joinable())
            writer_.join();
        throw;
    }
}

Session::~Session() {
    stream_.shutdown();
    if (reader_.joinable())
        reader_.join();
    if (writer_.joinable())
        writer_.join();
}

void Session::read_loop() {
    try {
        while (auto line = stream_.read_line(std::nullopt, -1, simproto::MAX_LINE)) {
            auto response = handler_.handle_line(*line);
            if (response && !outbox_->post(std::move(*response)))
                break;
        }
    } catch (const IoError&) {
        // The client closed the connection or broke the protocol: the session ends.
    }
    handler_.close();
    outbox_->close();
    finished_ = true;
}

void Session::write_loop() {
    try {
        while (auto line = outbox_->take())
            stream_.send(*line);
    } catch (const IoError&) {
        // The client is gone; the reader notices too.
    }
    outbox_->close();
    stream_.shutdown();
}

}  // namespace quillbox::sim
