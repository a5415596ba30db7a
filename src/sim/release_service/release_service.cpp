/*
 * Answers the release API, asset downloads and a release listing page for the releases in a
 * ReleaseStore, through an HttpsServer whose handler is handle(). handle() counts the request,
 * refuses anything but GET and routes by path segments to answer_api, answer_asset or answer_page.
 * The API and asset answers first take the queued misbehaviour rules for their target with
 * take_behaviours, under mutex_, then pass a Payload to deliver(), which either answers normally
 * or misbehaves. Rules are added through control() or add_behaviour() while connection threads use
 * them up.
 */
#include "sim/release_service/release_service.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "sim/core/util/json_values.hpp"
#include "sim/release_service/http_request.hpp"

namespace quillbox::sim {

namespace {

using nlohmann::json;

const logging::Logger log("quillbox.sim.releases");

// Just above the client's default limits (1 MiB for API answers, 64 MiB for files).
constexpr std::uint64_t OVERSIZED_API = 1024 * 1024 + 1024;
// Each default stays in force for an Oversized rule whose size is 0; a rule with a nonzero size
// replaces it in take_behaviours.
constexpr std::uint64_t OVERSIZED_ASSET = 64 * 1024 * 1024 + 1024;
// Each write in deliver() carries at most this many bytes, so the default oversized asset of 64
// MiB + 1 KiB goes out in 1025 writes without the whole body ever being held in memory.
constexpr std::size_t BLOCK = 64 * 1024;

// Built once on first use; "500" is a second name for ServerError.
const std::map<std::string, ReleaseBehaviour>& behaviour_names() {
    static const std::map<std::string, ReleaseBehaviour> names{
        {"server-error", ReleaseBehaviour::ServerError},
        {"500", ReleaseBehaviour::ServerError},
        {"stall", ReleaseBehaviour::Stall},
        {"short-body", ReleaseBehaviour::ShortBody},
        {"no-content-length", ReleaseBehaviour::NoContentLength},
        {"redirect", ReleaseBehaviour::Redirect},
        {"oversized", ReleaseBehaviour::Oversized},
        {"two-matching-assets", ReleaseBehaviour::TwoMatchingAssets},
        {"body", ReleaseBehaviour::Body},
    };
    return names;
}

// Matching is exact and case-sensitive, so "API" is refused.
BehaviourTarget target_from_name(const std::string& name) {
    if (name == "any")
        return BehaviourTarget::Any;
    if (name == "api")
        return BehaviourTarget::Api;
    if (name == "asset")
        return BehaviourTarget::Asset;
    throw ValueError("Unknown target " + name + " (any, api or asset)");
}

// A linear search; the lists it is given from take_behaviours hold each behaviour at most once, so
// they stay short.
bool has(const std::vector<ReleaseBehaviour>& behaviours, ReleaseBehaviour behaviour) {
    return std::find(behaviours.begin(), behaviours.end(), behaviour) != behaviours.end();
}

// What an answer carries: text, or a file streamed from disk.
struct Payload {
    std::string content_type;
    std::string text;
    // Set for downloads; deliver() then reads the body from this file and ignores text.
    std::optional<std::filesystem::path> file;
    // The file's length in bytes; read only when file is set, since text answers use text.size().
    std::uint64_t size = 0;
};

void not_found(HttpsConnection& connection) {
    connection.send(404, {{"Content-Type", "application/json"}}, R"({"message":"Not Found"})");
}

// Sends `payload`, or misbehaves as told.
void deliver(HttpsConnection& connection, const HttpRequestHead& head,
             const std::vector<ReleaseBehaviour>& behaviours, Payload payload,
             std::uint64_t oversized_size) {
    // The checks run in a fixed order, so when several behaviours are taken the first of
    // ServerError, Redirect and Stall wins and the rest are ignored; ServerError plus ShortBody
    // gives a plain 500.
    if (has(behaviours, ReleaseBehaviour::ServerError)) {
        connection.send(500, {{"Content-Type", "application/json"}},
                        R"({"message":"Server Error"})");
        return;
    }
    if (has(behaviours, ReleaseBehaviour::Redirect)) {
        // The redirected request is an ordinary request again, so it is answered by whichever
        // rules remain after this one was taken.
        connection.send(302,
                        {{"Location", head.path + "?redirected=1"}, {"Content-Type", "text/plain"}},
                        "Moved\n");
        return;
    }
    if (has(behaviours, ReleaseBehaviour::Stall)) {
        // Returns only when hold() does, so this connection's thread stays busy until the client
        // gives up or the server stops.
        connection.hold();
        return;
    }
    const bool oversized = has(behaviours, ReleaseBehaviour::Oversized);
    // With Oversized the real content is not sent at all: the answer is oversized_size filler
    // bytes whatever the payload was.
    const std::uint64_t size = oversized      ? oversized_size
                               : payload.file ? payload.size
                                              : payload.text.size();
    const bool short_body = has(behaviours, ReleaseBehaviour::ShortBody);
    // ShortBody still announces the full size but stops at half: 1000 announced, 500 sent.
    const std::uint64_t sent = short_body ? size / 2 : size;
    std::optional<std::uint64_t> announced = size;
    // Without Content-Length the client can only find the end of the body by the connection
    // closing.
    if (has(behaviours, ReleaseBehaviour::NoContentLength))
        announced.reset();
    // A false result means the client is gone, so no body is attempted.
    if (!connection.send_head(200, {{"Content-Type", payload.content_type}}, announced))
        return;

    std::ifstream file;
    // Filler answers read nothing from disk, so the file is opened only when its own bytes are
    // sent.
    if (payload.file && !oversized)
        file.open(*payload.file, std::ios::binary);
    // Starts filled with 'x', the filler for oversized answers; file answers overwrite it block by
    // block, and text answers point into payload.text instead.
    std::vector<std::uint8_t> block(BLOCK, 'x');
    for (std::uint64_t done = 0; done < sent;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, sent - done));
        ByteView piece(block.data(), count);
        if (!oversized && payload.file) {
            // Reads straight into block, which piece already views, so piece carries the file's
            // bytes without a copy.
            file.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(count));
            // A file shorter than its announced size ends the answer early instead of sending
            // leftover buffer bytes.
            if (static_cast<std::size_t>(file.gcount()) != count)
                return;
        } else if (!oversized) {
            // Text is sent in place from offset done; with ShortBody on a 10-byte text, sent is 5
            // and only the first five bytes go out.
            piece =
                ByteView(reinterpret_cast<const std::uint8_t*>(payload.text.data()) + done, count);
        }
        // The first failed write ends the answer; it is the loop's only sign of a client that
        // left.
        if (!connection.write(piece))
            return;
        done += count;
    }
}

}  // namespace

// Exact, case-sensitive lookup in the table above.
ReleaseBehaviour behaviour_from_name(const std::string& name) {
    auto found = behaviour_names().find(name);
    if (found == behaviour_names().end())
        throw ValueError("Unknown release behaviour " + name);
    return found->second;
}

// store_ is declared before server_, so it is ready before the server can call handle().
ReleaseService::ReleaseService(std::filesystem::path maker_dir, std::uint16_t port)
    : store_(maker_dir) {
    // server_ is declared last in the class, so it is destroyed first and its connections end
    // before rules_ and store_, which handle() uses, go away.
    server_ = std::make_unique<HttpsServer>(
        maker_dir / "ca" / "server.pem", maker_dir / "ca" / "server-key.pem",
        [this](const HttpRequestHead& head, HttpsConnection& connection) {
            handle(head, connection);
        },
        port);
}

std::string ReleaseService::base_url() const {
    return fmt::format("https://127.0.0.1:{}", port());
}

// Takes mutex_ because connection threads read and change rules_ in take_behaviours.
void ReleaseService::add_behaviour(BehaviourRule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

void ReleaseService::clear_behaviours() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

// Walks the rules in the order they were added, Any rules matching every target. Only the first
// matching rule of each behaviour is taken and only its count goes down, so of two Stall rules the
// second waits until the first is used up. body and size are left untouched unless a Body rule or
// an Oversized rule with a nonzero size is taken.
std::vector<ReleaseBehaviour> ReleaseService::take_behaviours(BehaviourTarget target,
                                                              std::string& body,
                                                              std::uint64_t& size) {
    std::lock_guard lock(mutex_);
    std::vector<ReleaseBehaviour> taken;
    for (auto it = rules_.begin(); it != rules_.end();) {
        if (it->target != BehaviourTarget::Any && it->target != target) {
            ++it;
            continue;
        }
        if (has(taken, it->behaviour)) {
            ++it;
            continue;
        }
        taken.push_back(it->behaviour);
        if (it->behaviour == ReleaseBehaviour::Body)
            body = it->body;
        if (it->behaviour == ReleaseBehaviour::Oversized && it->size != 0)
            size = it->size;
        // A count of 0 is never decremented, so such a rule applies until cleared; a count of 2
        // applies twice and is erased on the second use.
        if (it->count > 0 && --it->count == 0)
            it = rules_.erase(it);
        else
            ++it;
    }
    return taken;
}

// Any op other than release_clear and release_status is read as a new rule built from "behaviour".
json ReleaseService::control(const json& request) {
    const auto op = json_argument<std::string>(request, "op");
    if (op == "release_clear") {
        clear_behaviours();
        return json::object();
    }
    if (op == "release_status")
        return {{"base_url", base_url()}, {"requests", request_count()}};
    // Fields the request leaves out keep the BehaviourRule defaults: target Any, count 1, no body,
    // size 0.
    BehaviourRule rule;
    rule.behaviour = behaviour_from_name(json_argument<std::string>(request, "behaviour"));
    if (request.contains("on"))
        rule.target = target_from_name(json_argument<std::string>(request, "on"));
    if (request.contains("count"))
        rule.count = json_argument<int>(request, "count");
    if (rule.count < 0)
        throw ValueError("count must be 0 (until cleared) or more");
    if (request.contains("body"))
        rule.body = json_argument<std::string>(request, "body");
    if (request.contains("size"))
        rule.size = json_argument<std::uint64_t>(request, "size");
    add_behaviour(std::move(rule));
    return json::object();
}

json ReleaseService::release_json(const PublishedRelease& release, bool twice) const {
    const std::string web =
        fmt::format("{}/{}/{}/releases", base_url(), release.owner, release.name);
    json assets = json::array();
    for (const auto& file : release.assets) {
        std::error_code error;
        // The size is read from disk on each answer; a listed file that is missing is reported
        // with size 0 instead of failing the answer.
        const auto size = std::filesystem::file_size(store_.asset_path(release, file), error);
        const std::string url = fmt::format("{}/download/{}/{}", web, release.tag, file);
        assets.push_back(
            {{"name", file}, {"size", error ? 0 : size}, {"browser_download_url", url}});
        if (twice)
            assets.push_back({{"name", file},
                              {"size", error ? 0 : size},
                              {"browser_download_url",
                               fmt::format("{}/download/{}/mirror/{}", web, release.tag, file)}});
    }
    return {{"tag_name", release.tag}, {"name", release.tag},
            {"body", release.notes},   {"html_url", fmt::format("{}/tag/{}", web, release.tag)},
            {"prerelease", false},     {"assets", assets}};
}

// Counted before any check, so request_count() includes refused and not-found requests.
void ReleaseService::handle(const HttpRequestHead& head, HttpsConnection& connection) {
    ++requests_;
    log.debug("{} {}", head.method, head.target);
    auto segments = path_segments(head.path);
    if (head.method != "GET") {
        connection.send(405, {{"Content-Type", "text/plain"}}, "Only GET is served\n");
        return;
    }
    if (!segments) {
        not_found(connection);
        return;
    }
    // The download test runs before the page test because both match "releases" as segment 2:
    // /o/n/releases/download/v1/f is a download, /o/n/releases a page.
    if (segments->size() >= 1 && (*segments)[0] == "repos")
        answer_api(*segments, head, connection);
    else if (segments->size() >= 5 && (*segments)[2] == "releases" && (*segments)[3] == "download")
        answer_asset(*segments, head, connection);
    else if (segments->size() >= 3 && (*segments)[2] == "releases")
        answer_page(*segments, connection);
    else
        not_found(connection);
}

void ReleaseService::answer_api(const std::vector<std::string>& segments,
                                const HttpRequestHead& head, HttpsConnection& connection) {
    std::string body;
    std::uint64_t size = OVERSIZED_API;
    // Rules are taken before the release is looked up, so a request for an unknown release still
    // uses up their counts.
    const auto behaviours = take_behaviours(BehaviourTarget::Api, body, size);
    std::optional<PublishedRelease> release;
    // Only .../releases/latest and .../releases/tags/{tag} find a release; any other /repos path
    // leaves release empty.
    if (segments.size() == 5 && segments[3] == "releases" && segments[4] == "latest")
        release = store_.latest(segments[1], segments[2]);
    else if (segments.size() == 6 && segments[3] == "releases" && segments[4] == "tags")
        release = store_.find(segments[1], segments[2], segments[5]);
    Payload payload{"application/json", {}, std::nullopt, 0};
    // A Body rule replaces the answer even when no release matches.
    if (has(behaviours, ReleaseBehaviour::Body)) {
        payload.text = body;
    } else if (!release) {
        // Misbehaviour first, so that a stall or a 500 also happens for unknown releases.
        if (behaviours.empty() ||
            (behaviours.size() == 1 && has(behaviours, ReleaseBehaviour::TwoMatchingAssets))) {
            not_found(connection);
            return;
        }
    } else {
        payload.text =
            release_json(*release, has(behaviours, ReleaseBehaviour::TwoMatchingAssets)).dump();
    }
    // For an unknown release with any behaviour besides TwoMatchingAssets, the text is empty, so
    // ShortBody alone gives a 200 with an empty body.
    deliver(connection, head, behaviours, std::move(payload), size);
}

void ReleaseService::answer_asset(const std::vector<std::string>& segments,
                                  const HttpRequestHead& head, HttpsConnection& connection) {
    std::string body;
    std::uint64_t size = OVERSIZED_ASSET;
    // Matching rules are used up even when the file proves unknown and the answer is a 404; a Body
    // rule taken here has no effect, since deliver() ignores Body.
    const auto behaviours = take_behaviours(BehaviourTarget::Asset, body, size);
    // .../download/{tag}/{file}, or the copy .../download/{tag}/mirror/{file}
    const bool mirror = segments.size() == 7 && segments[5] == "mirror";
    std::optional<PublishedRelease> release;
    // Five segments name no file, leave release empty and end in a 404.
    if (segments.size() == 6 || mirror)
        release = store_.find(segments[0], segments[1], segments[4]);
    const std::string file = segments.back();
    if (!release ||
        std::find(release->assets.begin(), release->assets.end(), file) == release->assets.end()) {
        not_found(connection);
        return;
    }
    Payload payload{"application/octet-stream", {}, store_.asset_path(*release, file), 0};
    std::error_code error;
    // The announced length comes from the file on disk, not from the index.
    payload.size = std::filesystem::file_size(*payload.file, error);
    if (error) {
        not_found(connection);
        return;
    }
    deliver(connection, head, behaviours, std::move(payload), size);
}

void ReleaseService::answer_page(const std::vector<std::string>& segments,
                                 HttpsConnection& connection) {
    // Both names are written into the HTML, so anything but a plain name gets a 404.
    if (!is_plain_name(segments[0]) || !is_plain_name(segments[1])) {
        not_found(connection);
        return;
    }
    std::string page = fmt::format(
        "<!DOCTYPE html>\n<html><head><title>{0}/{1} releases</title></head><body>\n"
        "<h1>Releases of {0}/{1} (local release service)</h1>\n<ul>\n",
        segments[0], segments[1]);
    // The index is read again for every page, so a newly published release shows up at once;
    // walking it backwards lists the newest first.
    auto releases = store_.load();
    for (auto it = releases.rbegin(); it != releases.rend(); ++it) {
        if (it->owner != segments[0] || it->name != segments[1])
            continue;
        page += fmt::format("<li id=\"{0}\"><b>{0}</b>:", it->tag);
        for (const auto& file : it->assets)
            page += fmt::format(" <a href=\"download/{}/{}\">{}</a>", it->tag, file, file);
        page += "</li>\n";
    }
    page += "</ul></body></html>\n";
    connection.send(200, {{"Content-Type", "text/html; charset=utf-8"}}, page);
}

}  // namespace quillbox::sim
