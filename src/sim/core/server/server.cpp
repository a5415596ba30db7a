/*
 * Runs the daemon's accept loop and owns the sessions it starts. run() polls the listening socket
 * and a self-pipe; stop() writes one byte to that pipe, after which run() shuts every session down
 * and destroys them, which joins their threads. Each turn first drops finished sessions, then
 * accepts one waiting client: below max_clients_ it becomes a Session in the list, otherwise it
 * gets a single refusal line and its stream is dropped. A session that cannot be built is logged
 * and costs only that connection.
 */
#include "sim/core/server/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillbox/platform/simulator_protocol.hpp"

namespace quillbox::sim {

namespace {

const logging::Logger logger("quillbox.sim.server");

// Tells a client why it is not served, without waiting for it: the line fits any socket buffer.
void refuse(platform::UnixStream& client, const std::string& reason, int error_number) {
    // The id is null because the refusal answers no request; serve() passes EBUSY as the errno.
    const std::string line = platform::simproto::encode({{"id", nullptr},
                                                         {"ok", false},
                                                         {"kind", "io"},
                                                         {"errno", error_number},
                                                         {"error", reason}});
    // A client that cannot even be told is closed all the same.
    [[maybe_unused]] auto sent =
        ::send(client.fd(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

Server::Server(Simulator& simulator, std::string socket_path, std::size_t max_clients)
    : simulator_(simulator), max_clients_(max_clients), listener_(std::move(socket_path)) {
    // Non-blocking so that stop() can never block inside a signal handler, even if earlier bytes
    // were left unread.
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw IoError("Cannot create a pipe", errno);
}

Server::~Server() {
    // Sessions are destroyed, joining their threads, before the stop pipe's descriptors are
    // closed.
    sessions_.clear();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void Server::stop() noexcept {
    char byte = 1;
    // A failed write is harmless: it can only fail with a full pipe, and then a byte is already
    // waiting for run().
    [[maybe_unused]] auto written = ::write(stop_pipe_[1], &byte, 1);
}

void Server::run() {
    while (true) {
        // Rebuilt each turn because poll() writes the revents fields.
        pollfd watched[2] = {{listener_.fd(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // The one-second timeout lets finished sessions be reaped even when no client connects.
        int ready = ::poll(watched, 2, 1000);
        // EINTR just starts another turn; ready is then negative, so nothing is accepted.
        if (ready < 0 && errno != EINTR)
            throw IoError("Waiting for clients failed: " + std::string(std::strerror(errno)),
                          errno);
        // The stop byte is checked before accepting, so a client waiting at that moment is not
        // served.
        if (watched[1].revents & POLLIN)
            break;
        // Reaping before the accept keeps ended sessions from counting against max_clients_.
        sessions_.remove_if([](const auto& session) { return session->finished(); });
        if (ready > 0 && (watched[0].revents & POLLIN))
            if (auto client = listener_.accept())
                serve(std::move(*client));
    }
    // Shutting down every stream first lets all sessions end together; clear() then joins them one
    // by one.
    for (auto& session : sessions_)
        session->shutdown();
    sessions_.clear();
}

void Server::serve(platform::UnixStream client) {
    // With the default of 64, the 65th concurrent client is refused.
    if (sessions_.size() >= max_clients_) {
        refuse(client,
               fmt::format("The key simulator serves at most {} clients at once; try again when "
                           "one has ended",
                           max_clients_),
               EBUSY);
        return;
    }
    try {
        // The Session constructor starts two threads, so a failure surfaces as system_error or
        // bad_alloc.
        sessions_.push_back(std::make_unique<Session>(std::move(client), simulator_));
    } catch (const std::system_error& failure) {
        // Only this connection ends (the session closed it); the daemon serves on.
        logger.warning("A client could not be served: {}", failure.what());
    } catch (const std::bad_alloc&) {
        logger.warning("A client could not be served: out of memory");
    }
}

}  // namespace quillbox::sim
