#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for the local release service: OpenSSL, one thread that
// accepts and one thread per connection, one request per connection ("Connection: close").
// It is a test double, not a web server: it reads a GET request head and hands it to a handler,
// which answers through the connection, possibly badly on purpose (see HttpsConnection).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillbox/bytes.hpp"
#include "sim/release_service/http_request.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace quillbox::sim {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The answering side of one connection; handlers run on the connection's thread.
class HttpsConnection {
  public:
    HttpsConnection(ssl_st* ssl, int fd, int stop_fd) : ssl_(ssl), fd_(fd), stop_fd_(stop_fd) {}

    // Status line and headers; "Content-Length" is added when `content_length` is given, and
    // "Connection: close" always.
    bool send_head(int status, const HttpHeaders& headers,
                   std::optional<std::uint64_t> content_length);
    // Body bytes; false once the client has gone.
    bool write(ByteView data);
    // A whole answer with its length.
    bool send(int status, const HttpHeaders& headers, std::string_view body);
    // Keeps the connection open without a word until the client gives up or the server stops.
    void hold();

  private:
    ssl_st* ssl_;
    int fd_;
    int stop_fd_;
};

using HttpsHandler = std::function<void(const HttpRequestHead&, HttpsConnection&)>;

class HttpsServer {
  public:
    // Listens on 127.0.0.1:`port` (0: a free port) with the PEM certificate chain and key.
    // Throws Error when the files or the port cannot be used.
    HttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                HttpsHandler handler, std::uint16_t port = 0);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // Ends every connection and the accepting thread; the destructor calls it.
    void stop();

  private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
        int fd = -1;
    };

    void accept_loop();
    void serve(Connection& connection);
    void reap(bool all);

    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> context_;
    HttpsHandler handler_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
};

}  // namespace quillbox::sim
