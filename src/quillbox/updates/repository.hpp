#pragma once
// Firmware releases on the code-hosting service's REST API (the `api_base_url` setting).
//
//     Repository repository("Quillbox", "quillbox-3-firmware");
//     Release release = repository.get_release_or_latest(tag);   // latest when tag is empty
//     Asset asset = release.require_asset(pattern);              // see asset.hpp
//
// Owner, name and tag are percent-encoded as path segments. Answers larger than the
// `max_api_answer_size` setting are refused, and so are tags longer than MAX_TAG_SIZE and asset
// addresses longer than MAX_ASSET_URL_SIZE. Failures: the service's 404 for a tag gives
// KeyError "Failed to find firmware release {tag}"; other error statuses give
// platform::HttpStatusError; an answer that is not a release gives ValueError; connection
// failures give ConnectionError (see platform/http.hpp).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/updates/asset.hpp"
#include "quillbox/updates/http_context.hpp"

namespace quillbox::updates {

class Release {
  public:
    // ValueError "No update files for firmware release {tag}" when `assets` is empty.
    Release(std::string tag, std::vector<std::string> assets, HttpContext http = {});

    // The release tag (v1.8.2) and the download addresses of its files in the API's order.
    std::string tag;
    std::vector<std::string> assets;
    HttpContext http;
    // The release's description as the service gives it ("body"); empty when it has none.
    std::string notes;
    // The sizes the service lists for the assets, by download address.
    std::map<std::string, std::uint64_t> sizes;

    // Printed, a release is its tag.
    const std::string& to_string() const noexcept { return tag; }

    // The single asset whose address the regular expression `pattern` (util::BytePattern: linear
    // time) matches anywhere, unless it anchors itself; or nothing. ValueError for a pattern that
    // is not a regular expression, and ValueError "Found multiple assets for release {tag} matching
    // {pattern}" when several match: none is picked.
    std::optional<Asset> find_asset(const std::string& pattern) const;
    // The same, with KeyError "Failed to find asset for release {tag} matching {pattern}" when
    // none matches.
    Asset require_asset(const std::string& pattern) const;
};

class Repository {
  public:
    Repository(std::string owner, std::string name, HttpContext http = {})
        : owner(std::move(owner)), name(std::move(name)), http(std::move(http)) {}

    std::string owner;
    std::string name;
    HttpContext http;

    Release get_latest_release() const;
    Release get_release(const std::string& tag) const;
    // get_release(tag) for a tag that is given and not empty, otherwise the latest release.
    Release get_release_or_latest(const std::optional<std::string>& tag) const;

  private:
    // GET {api_base_url}{path} and the release it answers; a 404 fails with `not_found_message`
    // when one is given.
    Release fetch_release(const std::string& path,
                          const std::optional<std::string>& not_found_message) const;
};

// How much of a release's notes is shown beside a question.
inline constexpr std::size_t MAX_NOTES_LINES = 12;
inline constexpr std::size_t MAX_NOTES_CHARACTERS = 800;

// A release's notes as plain text to show: line ends made "\n"; other control characters,
// Markdown's heading marks, bold marks ("**") and code marks ("`") dropped; blank lines at the
// ends removed; cut after MAX_NOTES_LINES lines or MAX_NOTES_CHARACTERS characters (whole UTF-8
// characters), with "…" where it was cut.
std::string release_notes_text(const std::string& notes);

// The longest release tag and asset address taken from an answer, in bytes. Real ones are a few
// dozen and a few hundred bytes; 8 KiB is the common limit of a request line.
inline constexpr std::size_t MAX_TAG_SIZE = 256;
inline constexpr std::size_t MAX_ASSET_URL_SIZE = 8192;

// The owner of the maker's repositories, and the repository of the application's releases.
inline constexpr const char* REPOSITORY_OWNER = "Quillbox";
inline constexpr const char* APP_REPOSITORY_NAME = "quillbox-app2";

}  // namespace quillbox::updates
