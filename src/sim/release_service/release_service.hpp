#pragma once
// The local release service: the code-hosting service's release API and downloads for the
// releases of a maker folder (see release_store.hpp), over HTTPS on 127.0.0.1 with the folder's
// server certificate (DIR/ca/server.pem, trusted through DIR/ca/ca.pem).
//
//   GET /repos/{owner}/{name}/releases/latest            the newest release, 404 without any
//   GET /repos/{owner}/{name}/releases/tags/{tag}        404 for an unknown tag
//   GET /{owner}/{name}/releases/download/{tag}/{file}   the file, with Content-Length
//   GET /{owner}/{name}/releases[/tag/{tag}]             a plain page listing the releases
//
// Bad behaviours a client must survive are queued with add_behaviour() (the daemon's control
// commands): each applies to the next `count` requests of its target (0: until cleared).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/release_service/https_server.hpp"
#include "sim/release_service/release_store.hpp"

namespace quillbox::sim {

enum class ReleaseBehaviour {
    ServerError,      // 500
    Stall,            // accepts and never answers
    ShortBody,        // announces the whole length, sends half, closes
    NoContentLength,  // the body without Content-Length, ended by closing
    Redirect,         // 302 to the same address (with "?redirected=1")
    Oversized,        // an answer of `size` bytes (default: just above the client's default limits)
    TwoMatchingAssets,  // the release lists every file twice (the copy under .../mirror/{file})
    Body,               // the API answer replaced by `body`
};

enum class BehaviourTarget { Any, Api, Asset };

struct BehaviourRule {
    ReleaseBehaviour behaviour = ReleaseBehaviour::ServerError;
    BehaviourTarget target = BehaviourTarget::Any;
    int count = 1;  // 0: every request until cleared
    std::string body;
    std::uint64_t size = 0;  // for Oversized; 0: the default of the target
};

// "server-error" / "500", "stall", "short-body", "no-content-length", "redirect", "oversized",
// "two-matching-assets", "body"; ValueError otherwise.
ReleaseBehaviour behaviour_from_name(const std::string& name);

class ReleaseService {
  public:
    // Serves the maker folder at once (port 0: a free port).
    explicit ReleaseService(std::filesystem::path maker_dir, std::uint16_t port = 0);

    std::uint16_t port() const noexcept { return server_->port(); }
    // "https://127.0.0.1:{port}"
    std::string base_url() const;

    void add_behaviour(BehaviourRule rule);
    void clear_behaviours();
    // Requests answered so far.
    std::uint64_t request_count() const noexcept { return requests_; }

    // Control requests: {"op": "release_behaviour", "behaviour", "on"?, "count"?, "body"?,
    // "size"?}, {"op": "release_clear"}, {"op": "release_status"}.
    nlohmann::json control(const nlohmann::json& request);

  private:
    void handle(const HttpRequestHead& head, HttpsConnection& connection);
    std::vector<ReleaseBehaviour> take_behaviours(BehaviourTarget target, std::string& body,
                                                  std::uint64_t& size);
    nlohmann::json release_json(const PublishedRelease& release, bool twice) const;
    void answer_api(const std::vector<std::string>& segments, const HttpRequestHead& head,
                    HttpsConnection& connection);
    void answer_asset(const std::vector<std::string>& segments, const HttpRequestHead& head,
                      HttpsConnection& connection);
    void answer_page(const std::vector<std::string>& segments, HttpsConnection& connection);

    ReleaseStore store_;
    std::mutex mutex_;
    std::vector<BehaviourRule> rules_;
    std::atomic<std::uint64_t> requests_{0};
    std::unique_ptr<HttpsServer> server_;
};

}  // namespace quillbox::sim
