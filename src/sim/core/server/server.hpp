#pragma once
// The simulator daemon's socket server: accepts any number of clients and serves each in its
// own session until stopped.

#include <list>
#include <memory>
#include <string>

#include "sim/core/server/session.hpp"
#include "sim/core/server/unix_listener.hpp"
#include "sim/core/simulator.hpp"

namespace quillbox::sim {

class Server {
  public:
    // Clients served at once; every client takes two threads. One more is told why it is
    // refused, and the connection is closed.
    static constexpr std::size_t DEFAULT_MAX_CLIENTS = 64;

    // Listens at `socket_path` at once (see UnixListener for failures).
    Server(Simulator& simulator, std::string socket_path,
           std::size_t max_clients = DEFAULT_MAX_CLIENTS);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until stop(); then ends every session. The socket file goes with the server.
    void run();
    // Asks run() to return. Async-signal-safe: a signal handler may call it.
    void stop() noexcept;

    const std::string& path() const noexcept { return listener_.path(); }

  private:
    void serve(platform::UnixStream client);

    Simulator& simulator_;
    std::size_t max_clients_;
    UnixListener listener_;
    int stop_pipe_[2] = {-1, -1};
    std::list<std::unique_ptr<Session>> sessions_;
};

}  // namespace quillbox::sim
