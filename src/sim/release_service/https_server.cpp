/*
 * Serves HTTPS on loopback with one thread per connection, handing each parsed request head to a
 * handler along with an HttpsConnection to answer through. The constructor sets up TLS, listens,
 * then starts the accept thread. Each accepted socket gets a Connection record and a thread
 * running serve, which reads the head, calls the handler and closes the socket. A pipe made
 * readable by stop() wakes the accept loop and every hold(). reap joins finished threads,
 * periodically from the accept loop and all at once on stop.
 */
#include "sim/release_service/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "sim/release_service/http_request.hpp"

namespace quillbox::sim {

namespace {

const logging::Logger log("quillbox.sim.https");

// Reading stops at CRLFCRLF or once the head holds at least 16 KiB; a head that reaches this size
// without CRLFCRLF gets 400.
constexpr std::size_t MAX_HEAD = 16 * 1024;

// Unlisted statuses get the phrase "Status", so the status line stays well formed.
std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 400:
            return "Bad Request";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

bool HttpsConnection::send_head(int status, const HttpHeaders& headers,
                                std::optional<std::uint64_t> content_length) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
    for (const auto& [name, value] : headers)
        head += fmt::format("{}: {}\r\n", name, value);
    if (content_length)
        head += fmt::format("Content-Length: {}\r\n", *content_length);
    // Every response closes the connection, so Content-Length can be left out; the body then ends
    // when the socket closes.
    head += "Connection: close\r\n\r\n";
    return write(ByteView(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

bool HttpsConnection::write(ByteView data) {
    while (!data.empty()) {
        // SSL_write takes an int length, so data goes out in pieces of at most 1 MiB, each
        // advanced by what was actually written.
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
        const int written = SSL_write(ssl_, data.data(), chunk);
        if (written <= 0)
            return false;
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool HttpsConnection::send(int status, const HttpHeaders& headers, std::string_view body) {
    return send_head(status, headers, body.size()) &&
           write(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

void HttpsConnection::hold() {
    // Waits until the client sends something or closes, or until stop() makes the pipe readable.
    // Anything received is read and discarded; a failed read or a poll error other than EINTR ends
    // the wait.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents != 0) {
            char discard[512];
            if (SSL_read(ssl_, discard, sizeof discard) <= 0)
                return;
        }
    }
}

HttpsServer::HttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                         HttpsHandler handler, std::uint16_t port)
    : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free), handler_(std::move(handler)) {
    // A client that goes away while we write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!context_)
        throw Error("Cannot create a TLS context");
    // TLS 1.2 is the lowest version accepted. Auto-retry has blocking reads and writes retried
    // inside OpenSSL instead of returning after non-application records.
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    SSL_CTX_set_mode(context_.get(), SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_use_certificate_chain_file(context_.get(), certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context_.get()) != 1)
        throw Error(fmt::format("Cannot use the server certificate {} with its key {}",
                                certificate.string(), key.string()));

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw IoError(fmt::format("Cannot create a socket: {}", std::strerror(errno)), errno);
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        const int error = errno;
        ::close(listen_fd_);
        throw IoError(fmt::format("Cannot listen on 127.0.0.1:{}: {}", port, std::strerror(error)),
                      error);
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        throw IoError("Cannot create a pipe", errno);
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    stop();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void HttpsServer::stop() {
    // exchange makes stop() run once, so the destructor can call it again after an explicit stop,
    // before the descriptors are closed.
    if (stopping_.exchange(true))
        return;
    const char byte = 1;
    // Nothing ever reads the byte, so from now on the pipe stays readable for every poll on it:
    // the accept loop and each hold().
    [[maybe_unused]] auto ignored = ::write(stop_pipe_[1], &byte, 1);
    // The acceptor is joined first, so no new connection can be added after the sweep below.
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // shutdown unblocks a serve thread stuck reading or writing. done is checked under the
        // lock that serve sets it under after closing, so an already closed fd is never shut down.
        for (auto& connection : connections_)
            if (!connection->done)
                ::shutdown(connection->fd, SHUT_RDWR);
    }
    reap(true);
}

void HttpsServer::reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Threads are joined outside the lock, because serve takes mutex_ as its last step and would
    // otherwise block the join forever.
    for (auto& connection : finished)
        connection->thread.join();
}

void HttpsServer::accept_loop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    while (!stopping_) {
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0)
            break;
        reap(false);
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client that connects and says nothing is dropped after a while.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // The head and the body go out as separate writes; do not hold the second back.
        int no_delay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The record is added and its thread started under the lock, so reap cannot take the
        // record before thread is assigned.
        Connection* raw = connection.get();
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] { serve(*raw); });
    }
}

void HttpsServer::serve(Connection& connection) {
    SSL* ssl = SSL_new(context_.get());
    SSL_set_fd(ssl, connection.fd);
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_HEAD) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        HttpsConnection answer(ssl, connection.fd, stop_pipe_[0]);
        auto parsed =
            head.find("\r\n\r\n") != std::string::npos ? parse_request_head(head) : std::nullopt;
        // A head without CRLFCRLF, whether cut off by MAX_HEAD, the 10-second read timeout or the
        // client, gets 400 like an unreadable one.
        if (!parsed) {
            answer.send(400, {{"Content-Type", "text/plain"}}, "Bad Request\n");
        } else {
            try {
                handler_(*parsed, answer);
            } catch (const std::exception& failure) {
                log.error("Failed to answer {}: {}", parsed->target, failure.what());
            }
        }
        SSL_shutdown(ssl);
    } else {
        // Clients that refuse our certificate end up here; that is their right.
        const char* why = ERR_reason_error_string(ERR_get_error());
        log.debug("TLS handshake failed: {}", why != nullptr ? why : "closed");
        ERR_clear_error();
    }
    SSL_free(ssl);
    {
        // Closing the fd and setting done together under the lock means done always implies a
        // closed fd and a thread about to return.
        std::lock_guard lock(mutex_);
        ::close(connection.fd);
        connection.done = true;
    }
}

}  // namespace quillbox::sim
