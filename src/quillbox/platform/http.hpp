#pragma once
// The HTTPS seam: one GET whose answer is handed over piece by piece as it arrives. The release
// lookup and the asset downloads (quillbox/updates/) are built on it.
//
// Certificates and host names are always verified; there is no switch that turns this off. Tests
// and the local release service add their own CA through the `ca_bundle` setting, which is
// trusted besides the system's CAs. Every request has a connect time-out and an inactivity
// time-out, so a server that stops answering fails the request instead of blocking its thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::platform {

// An answer with an error status (4xx or 5xx): "HTTP error {status} ({reason}) for {url}".
class HttpStatusError : public virtual IoError {
  public:
    HttpStatusError(long status, const std::string& url);
    HttpStatusError(const HttpStatusError& other)
        : Error(other), IoError(other), status_(other.status_), url_(other.url_) {
        set_message(other.message());
    }
    long status() const noexcept { return status_; }
    const std::string& url() const noexcept { return url_; }

  private:
    long status_;
    std::string url_;
};

// A request that was given up because its caller asked to: "The request for {url} was cancelled".
class HttpCancelledError : public virtual IoError {
  public:
    explicit HttpCancelledError(const std::string& url);
    HttpCancelledError(const HttpCancelledError& other) : Error(other), IoError(other) {
        set_message(other.message());
    }
};

// Connection failures (refused, unresolvable, TLS refused, time-outs, a connection that closed
// early): ConnectionErrors whose message names the address and the reason, and which a caller can
// tell from the other connections of the program (a key's, the simulator's).
class HttpConnectionError : public virtual ConnectionError {
  public:
    explicit HttpConnectionError(std::string message) { set_message(std::move(message)); }
    HttpConnectionError(const HttpConnectionError& other)
        : Error(other), IoError(other), ConnectionError(other) {
        set_message(other.message());
    }
};

struct HttpRequest {
    std::string url;
    // Redirects are followed (at most 5, and only to https addresses).
    bool follow_redirects = true;
    // A PEM file of CAs trusted besides the system's.
    std::optional<std::string> ca_bundle;
    std::chrono::milliseconds connect_timeout{15000};
    // The longest time without a single byte received, once connected.
    std::chrono::milliseconds inactivity_timeout{30000};
    // Polled while the request waits (at least about once a second); true gives up with
    // HttpCancelledError.
    std::function<bool()> cancelled;

    // A request for `url` with the CA file and time-outs of the process's settings.
    static HttpRequest from_settings(std::string url);
};

// The receiving end of one request. A failure thrown from either call ends the transfer and
// leaves get() unchanged.
class HttpSink {
  public:
    virtual ~HttpSink() = default;
    // The final answer's status (after redirects) and its content-length when it has one.
    // Called once, before any data; for an error status nothing else follows.
    virtual void on_response(long status, std::optional<std::uint64_t> content_length) = 0;
    // The next piece of the body, in order.
    virtual void on_data(ByteView piece) = 0;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // Sends the GET and hands the answer to `sink`; returns once the body has been read. Throws
    // ConnectionError, HttpCancelledError or what the sink threw. An error status is not thrown
    // here: the sink sees it and decides (see HttpStatusError).
    virtual void get(const HttpRequest& request, HttpSink& sink) = 0;
};

// The libcurl client; shared, safe to use from several threads at once.
std::shared_ptr<HttpClient> make_curl_http_client();

// The client the library uses unless it is given another one.
std::shared_ptr<HttpClient> default_http_client();

}  // namespace quillbox::platform
