#include "sim/core/server/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quillbox/errors.hpp"

namespace quillbox::sim {

Server::Server(Simulator& simulator, std::string socket_path)
    : simulator_(simulator), listener_(std::move(socket_path)) {
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw IoError("Cannot create a pipe", errno);
}

Server::~Server() {
    sessions_.clear();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void Server::stop() noexcept {
    char byte = 1;
    [[maybe_unused]] auto written = ::write(stop_pipe_[1], &byte, 1);
}

void Server::run() {
    while (true) {
        pollfd watched[2] = {{listener_.fd(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int ready = ::poll(watched, 2, 1000);
        if (ready < 0 && errno != EINTR)
            throw IoError("Waiting for clients failed: " + std::string(std::strerror(errno)),
                          errno);
        if (watched[1].revents & POLLIN)
            break;
        sessions_.remove_if([](const auto& session) { return session->finished(); });
        if (ready > 0 && (watched[0].revents & POLLIN))
            if (auto client = listener_.accept())
                sessions_.push_back(std::make_unique<Session>(std::move(*client), simulator_));
    }
    for (auto& session : sessions_)
        session->shutdown();
    sessions_.clear();
}

}  // namespace quillbox::sim
