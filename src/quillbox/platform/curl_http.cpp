// The HTTPS seam over libcurl (OpenSSL build): verified TLS, the extra CA file added to the
// system's, time-outs, redirects only to https, and failures thrown from the sink carried
// through libcurl's C callbacks.
#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "quillbox/logging.hpp"
#include "quillbox/platform/http.hpp"
#include "quillbox/settings.hpp"

namespace quillbox::platform {

namespace {

const logging::Logger log("quillbox.platform.http");

// Used only in HttpStatusError messages. Codes that are not listed fall back by range: 418 gives
// "Client Error" and 599 gives "Server Error".
std::string reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return status >= 500 ? "Server Error" : "Client Error";
    }
}

// Settings hold seconds as a double, and rounding goes to the nearest millisecond: 2.5 becomes
// 2500 ms and 0.0004 becomes 0 ms.
std::chrono::milliseconds from_seconds(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// This is the inverse, for messages. {:g} drops trailing zeros, so 15000 ms reads "15 s" and 2500
// ms reads "2.5 s".
std::string seconds_text(std::chrono::milliseconds duration) {
    return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

// curl_global_init has to run before any easy handle is used. call_once makes the first client
// constructed run it exactly once per process, even when clients are built on several threads at
// once.
void initialise_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The certificates of a PEM file, read before the request starts so that an unreadable file is
// reported as such and not as an untrusted server.
std::vector<std::unique_ptr<X509, X509Deleter>> read_ca_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw IoError(fmt::format("Cannot read the CA file {}", path));
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::vector<std::unique_ptr<X509, X509Deleter>> certificates;
    // PEM_read_bio_X509 returns null at the end of the data and also at the first block it cannot
    // parse, so the certificates before such a block are kept and the ones after it are ignored.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(certificate);
    // A file with no readable certificate is refused outright, instead of quietly going on with
    // the system CAs alone.
    if (certificates.empty())
        throw IoError(fmt::format("The CA file {} holds no PEM certificate", path));
    return certificates;
}

// What one transfer shares with libcurl's callbacks.
struct Transfer {
    // The easy handle is kept here so that the callbacks, which only get the user pointer, can
    // query it with curl_easy_getinfo.
    CURL* handle = nullptr;
    const HttpRequest* request = nullptr;
    HttpSink* sink = nullptr;
    const std::vector<std::unique_ptr<X509, X509Deleter>>* extra_cas = nullptr;
    // This guarantees that on_response is called once: from the first body write, or after perform
    // when no body arrived.
    bool responded = false;
    bool error_status = false;
    // Exceptions must not cross libcurl's C frames, so the callbacks store the sink's exception
    // here and get() rethrows it after curl_easy_perform returns.
    std::exception_ptr failure;
    // Why a callback stopped the transfer, when it was not a failure thrown by the sink.
    enum class Stop { None, Cancelled, Inactive } stop = Stop::None;
    // It starts at -1, so the very first progress call counts as activity, even with 0 bytes
    // received.
    curl_off_t last_received = -1;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();

    // Status and length are those of the final answer, after redirects. libcurl reports -1 when
    // there is no content-length, and that becomes nullopt.
    void respond() {
        responded = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        error_status = status >= 400;
        sink->on_response(
            status, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                : std::nullopt);
    }
};

// The element size is always 1 for libcurl's write callback, so `size` is the byte count.
// Returning anything other than `size` makes libcurl abort the transfer with CURLE_WRITE_ERROR.
std::size_t on_write(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        if (!transfer.responded)
            transfer.respond();
        // The body of an error answer is of no interest; stop reading it.
        if (transfer.error_status)
            return 0;
        transfer.sink->on_data(ByteView(reinterpret_cast<const std::uint8_t*>(data), size));
        return size;
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;
    }
}

// libcurl also calls this periodically while the transfer is idle, so cancellation and the
// inactivity check run even when no bytes arrive. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Cancellation is checked before anything else, so it also works while still connecting.
    if (transfer.request->cancelled && transfer.request->cancelled()) {
        transfer.stop = Transfer::Stop::Cancelled;
        return 1;
    }
    // Any change in the received count resets the inactivity clock.
    if (received != transfer.last_received) {
        transfer.last_received = received;
        transfer.last_activity = now;
        return 0;
    }
    // Until connected, the connect time-out is in charge.
    curl_off_t connected_at = 0;
    // This stays 0 until the TLS handshake completes, so the inactivity clock keeps being reset
    // during connection setup.
    curl_easy_getinfo(transfer.handle, CURLINFO_APPCONNECT_TIME_T, &connected_at);
    if (connected_at == 0) {
        transfer.last_activity = now;
        return 0;
    }
    // Example: with the default 30000 ms, a transfer whose last byte came 31 s ago stops as
    // Inactive.
    if (now - transfer.last_activity > transfer.request->inactivity_timeout) {
        transfer.stop = Transfer::Stop::Inactive;
        return 1;
    }
    return 0;
}

// This runs on the SSL_CTX that libcurl has already loaded with the system CAs, so the extra CAs
// are trusted in addition to those, not instead of them.
CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    for (const auto& certificate : *transfer.extra_cas) {
        // A certificate that is already there (the same CA twice) is not a failure.
        X509_STORE_add_cert(store, certificate.get());
    }
    return CURLE_OK;
}

// After redirects this names the address actually contacted. It falls back to the requested URL
// when libcurl has none.
std::string host_of(CURL* handle, const std::string& url) {
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    return effective != nullptr ? effective : url;
}

[[noreturn]] void throw_transfer_failure(const Transfer& transfer, CURLcode code,
                                         const char* detail) {
    const auto& request = *transfer.request;
    // libcurl's error buffer is more specific than the generic text for the code, so it is used
    // whenever libcurl filled it.
    const std::string reason = *detail != '\0' ? detail : curl_easy_strerror(code);
    const std::string url = host_of(transfer.handle, request.url);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            // Only the connect time-out is handed to libcurl, because inactivity is enforced in
            // on_progress, so this code is reported against connect_timeout.
            throw HttpConnectionError(fmt::format("No answer from {} within {}", url,
                                                  seconds_text(request.connect_timeout)));
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            throw HttpConnectionError(
                fmt::format("The server at {} could not be verified: {}", url, reason));
        case CURLE_PARTIAL_FILE:
            throw HttpConnectionError(fmt::format(
                "The connection to {} closed before the whole answer arrived: {}", url, reason));
        case CURLE_TOO_MANY_REDIRECTS:
            throw HttpConnectionError(fmt::format("Too many redirects from {}", request.url));
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw HttpConnectionError(
                fmt::format("Refused to fetch {}: only https addresses are allowed", url));
        default:
            throw HttpConnectionError(fmt::format("Cannot reach {}: {}", url, reason));
    }
}

class CurlHttpClient : public HttpClient {
  public:
    CurlHttpClient() { initialise_curl(); }

    // The CA file is read before any handle exists, so an unreadable file is reported first.
    // Transfer, extra_cas and detail live in this frame, and libcurl points at them only during
    // the synchronous curl_easy_perform.
    void get(const HttpRequest& request, HttpSink& sink) override {
        std::vector<std::unique_ptr<X509, X509Deleter>> extra_cas;
        if (request.ca_bundle)
            extra_cas = read_ca_file(*request.ca_bundle);

        std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
        if (!handle)
            throw HttpConnectionError("Cannot start an HTTPS request");
        CURL* curl = handle.get();
        Transfer transfer;
        transfer.handle = curl;
        transfer.request = &request;
        transfer.sink = &sink;
        transfer.extra_cas = &extra_cas;
        char detail[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        // Restricting redirects as well means a redirect to http fails with
        // CURLE_UNSUPPORTED_PROTOCOL rather than being followed.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Without this, libcurl may use signals for DNS time-outs, which is not allowed when
        // several threads make requests at once.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "quillbox/" QUILLBOX_VERSION);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.count()));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        // Progress callbacks are off by default, and on_progress is what enforces both
        // cancellation and the inactivity time-out.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        if (!extra_cas.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transfer);
        }

        log.debug("GET {}", request.url);
        const CURLcode code = curl_easy_perform(curl);
        // The order matters: a sink failure or one of our stops also leaves a non-OK code (a write
        // error or an abort by callback), which would otherwise be reported as a plain connection
        // failure.
        if (transfer.failure)
            std::rethrow_exception(transfer.failure);
        if (transfer.stop == Transfer::Stop::Cancelled)
            throw HttpCancelledError(request.url);
        if (transfer.stop == Transfer::Stop::Inactive)
            throw HttpConnectionError(fmt::format("No data from {} for {}",
                                                  host_of(curl, request.url),
                                                  seconds_text(request.inactivity_timeout)));
        // A stop of ours on an error status is the normal end of such a request.
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.error_status))
            throw_transfer_failure(transfer, code, detail);
        // An empty body never reaches on_write, so the sink is told the status here.
        if (!transfer.responded)
            transfer.respond();
    }
};

}  // namespace

HttpStatusError::HttpStatusError(long status, const std::string& url) : status_(status), url_(url) {
    set_message(fmt::format("HTTP error {} ({}) for {}", status, reason_phrase(status), url));
}

HttpCancelledError::HttpCancelledError(const std::string& url) {
    set_message(fmt::format("The request for {} was cancelled", url));
}

// follow_redirects and cancelled keep their defaults; callers set `cancelled` themselves.
HttpRequest HttpRequest::from_settings(std::string url) {
    const auto& current = settings();
    HttpRequest request;
    request.url = std::move(url);
    request.ca_bundle = current.ca_bundle;
    request.connect_timeout = from_seconds(current.http_connect_timeout_s);
    request.inactivity_timeout = from_seconds(current.http_inactivity_timeout_s);
    return request;
}

std::shared_ptr<HttpClient> make_curl_http_client() {
    return std::make_shared<CurlHttpClient>();
}

std::shared_ptr<HttpClient> default_http_client() {
    // A function-local static, created thread-safely on the first call and shared by every later
    // caller until the process ends.
    static const std::shared_ptr<HttpClient> client = make_curl_http_client();
    return client;
}

}  // namespace quillbox::platform
