/*
 * Looks up releases over the REST API. fetch_release() builds the address from the api_base_url
 * setting and streams the answer into JsonSink, which caps its size and turns error statuses into
 * exceptions. release_from() then validates the JSON object into a Release whose tag and asset
 * addresses are length-limited. Release picks a single asset by pattern, and release_notes_text()
 * turns the free-form notes into short plain text. Owner, name and tag pass through path_segment()
 * before they enter an address.
 */
#include "quillbox/updates/repository.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillbox/logging.hpp"
#include "quillbox/settings.hpp"
#include "quillbox/util/byte_pattern.hpp"

namespace quillbox::updates {

namespace {

using nlohmann::json;

const logging::Logger log("quillbox.updates.repository");

// A path segment with everything but the unreserved characters of RFC 3986 percent-encoded, so
// that a tag or name can never change the path it is put in.
std::string path_segment(std::string_view text) {
    // Each byte is tested on its own, so a multi-byte UTF-8 character becomes one escape per byte;
    // for example "v1.8/2" becomes "v1.8%2F2" and "a b" becomes "a%20b".
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    // "." and ".." are unreserved but name other folders.
    if (out == "." || out == "..")
        out = out == "." ? "%2E" : "%2E%2E";
    return out;
}

// Collects an API answer up to the size limit; an error status fails at once.
class JsonSink : public platform::HttpSink {
  public:
    JsonSink(const std::string& url, const std::optional<std::string>& not_found_message)
        : url_(url),
          not_found_message_(not_found_message),
          limit_(settings().max_api_answer_size) {}

    void on_response(long status, std::optional<std::uint64_t> content_length) override {
        // The 404 test comes before the general one, so only lookups that pass a message get
        // KeyError; get_latest_release() passes none and gets HttpStatusError.
        if (status == 404 && not_found_message_)
            throw KeyError(*not_found_message_);
        if (status >= 400)
            throw platform::HttpStatusError(status, url_);
        // An announced size over the limit fails before any body arrives; an answer without one is
        // caught in on_data().
        if (content_length && *content_length > limit_)
            too_large();
    }

    void on_data(ByteView piece) override {
        // Checked before appending, so the body never holds more than the limit: with the 1 MiB
        // default, a piece that would take it to 1 MiB and one byte fails and none of it is kept.
        if (body_.size() + piece.size() > limit_)
            too_large();
        body_.append(piece.begin(), piece.end());
    }

    json parse() const {
        // Parsing without exceptions marks invalid text as discarded, which becomes the ValueError
        // below; valid JSON that is an array or a number is refused next, since a release is an
        // object.
        json parsed = json::parse(body_, nullptr, false);
        if (parsed.is_discarded())
            throw ValueError(fmt::format("The answer from {} is not valid JSON", url_));
        if (!parsed.is_object())
            throw ValueError(fmt::format("The answer from {} is not a JSON object", url_));
        return parsed;
    }

  private:
    [[noreturn]] void too_large() const {
        throw ValueError(fmt::format("The answer from {} is larger than {} bytes", url_, limit_));
    }

    const std::string& url_;
    const std::optional<std::string>& not_found_message_;
    std::uint64_t limit_;
    std::string body_;
};

const json& member(const json& object, const char* key, const std::string& url) {
    auto found = object.find(key);
    if (found == object.end())
        throw ValueError(fmt::format("The release from {} has no \"{}\"", url, key));
    return *found;
}

// A text of the answer, refused when longer than `limit` bytes: nothing downstream (matching,
// file names, messages, the window's labels) has to cope with a text of any size.
std::string text_member(const json& object, const char* key, const std::string& url,
                        std::size_t limit) {
    const auto& value = member(object, key, url);
    if (!value.is_string())
        throw ValueError(fmt::format("The \"{}\" of the release from {} is not a text", key, url));
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > limit)
        throw ValueError(fmt::format("The \"{}\" of the release from {} is longer than {} bytes",
                                     key, url, limit));
    return text;
}

Release release_from(const json& answer, const std::string& url, const HttpContext& http) {
    std::string tag = text_member(answer, "tag_name", url, MAX_TAG_SIZE);
    const auto& listed = member(answer, "assets", url);
    if (!listed.is_array())
        throw ValueError(fmt::format("The \"assets\" of the release from {} are not a list", url));
    std::vector<std::string> assets;
    std::map<std::string, std::uint64_t> sizes;
    // Every listed asset must be valid or the whole release fails; a bad entry is not skipped.
    for (const auto& asset : listed) {
        if (!asset.is_object())
            throw ValueError(fmt::format("An asset of the release from {} is not an object", url));
        assets.push_back(text_member(asset, "browser_download_url", url, MAX_ASSET_URL_SIZE));
        // Only shown to the user: a missing or odd size is left out.
        if (auto size = asset.find("size"); size != asset.end() && size->is_number_unsigned())
            sizes[assets.back()] = size->get<std::uint64_t>();
    }
    // The constructor refuses an empty list, so an answer with no assets fails here with
    // ValueError.
    Release release(std::move(tag), std::move(assets), http);
    release.sizes = std::move(sizes);
    if (auto body = answer.find("body"); body != answer.end() && body->is_string())
        release.notes = body->get<std::string>();
    return release;
}

}  // namespace

Release::Release(std::string tag, std::vector<std::string> assets, HttpContext http)
    : tag(std::move(tag)), assets(std::move(assets)), http(std::move(http)) {
    if (this->assets.empty())
        throw ValueError(fmt::format("No update files for firmware release {}", this->tag));
}

std::optional<Asset> Release::find_asset(const std::string& pattern) const {
    const util::BytePattern expression(pattern);
    std::optional<Asset> found;
    for (const auto& url : assets) {
        if (!expression.search(url))
            continue;
        // The loop keeps going after a match so that a second one is found: a pattern matching two
        // addresses fails instead of returning whichever comes first.
        if (found)
            throw ValueError(
                fmt::format("Found multiple assets for release {} matching {}", tag, pattern));
        found.emplace(tag, url, http);
        if (auto size = sizes.find(url); size != sizes.end())
            found->size = size->second;
    }
    return found;
}

Asset Release::require_asset(const std::string& pattern) const {
    auto found = find_asset(pattern);
    if (!found)
        throw KeyError(
            fmt::format("Failed to find asset for release {} matching {}", tag, pattern));
    return *found;
}

std::string release_notes_text(const std::string& notes) {
    std::vector<std::string> lines;
    std::string line;
    auto end_line = [&] {
        // Markdown marks that mean nothing in plain text: headings and emphasis.
        std::size_t start = line.find_first_not_of('#');
        // A heading mark is removed only together with the space after it: "## Fixes" becomes
        // "Fixes", while "#5" and a line of only "#" stay as they are.
        if (start != 0 && start != std::string::npos && line[start] == ' ')
            line = line.substr(start + 1);
        // The search restarts at the erase position, so runs of marks go too: "****" loses its
        // first pair and then its second.
        for (std::size_t bold = line.find("**"); bold != std::string::npos;
             bold = line.find("**", bold))
            line.erase(bold, 2);
        std::erase(line, '`');
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        lines.push_back(std::move(line));
        line.clear();
    };
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto c = static_cast<unsigned char>(notes[i]);
        if (c == '\r') {
            if (i + 1 < notes.size() && notes[i + 1] == '\n')
                ++i;
            end_line();
        } else if (c == '\n') {
            end_line();
        } else if (c == '\t') {
            line += ' ';
        } else if (c == 0xC2 && i + 1 < notes.size() &&
                   (static_cast<unsigned char>(notes[i + 1]) & 0xE0) == 0x80) {
            // The 0xC2 byte is dropped by not being appended, and this step skips its continuation
            // byte, so neither reaches the line.
            ++i;  // a C1 control character (U+0080 to U+009F)
        } else if (c >= 0x20 && c != 0x7F) {
            // Other C0 bytes and DEL are dropped; bytes from 0x80 up, the rest of UTF-8, are kept.
            line += static_cast<char>(c);
        }
    }
    end_line();
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty())
        ++first;

    std::string text;
    bool cut = false;
    std::size_t characters = 0;
    for (std::size_t i = first; i < lines.size() && !cut; ++i) {
        // Counting from the first non-blank line, the thirteenth line is never started: the text
        // ends after twelve lines and gets the ellipsis.
        if (i - first == MAX_NOTES_LINES) {
            cut = true;
            break;
        }
        // The line feed between lines counts as one character toward the limit.
        if (i > first) {
            text += '\n';
            ++characters;
        }
        for (std::size_t at = 0; at < lines[i].size(); ++at) {
            const auto c = static_cast<unsigned char>(lines[i][at]);
            // Continuation bytes (10xxxxxx) neither count nor trigger the cut, so a character is
            // never split: "é" is two bytes but one character, and the cut falls only before the
            // character that would be the 801st.
            const bool starts_character = (c & 0xC0) != 0x80;
            if (starts_character && characters == MAX_NOTES_CHARACTERS) {
                cut = true;
                break;
            }
            if (starts_character)
                ++characters;
            text += static_cast<char>(c);
        }
    }
    if (cut)
        text += "…";
    return text;
}

Release Repository::fetch_release(const std::string& path,
                                  const std::optional<std::string>& not_found_message) const {
    // The base address is read from the settings on each lookup, so a ScopedSettings replacement
    // applies to the next call.
    const std::string url = settings().api_base_url + path;
    JsonSink sink(url, not_found_message);
    http.client->get(http.request(url), sink);
    return release_from(sink.parse(), url, http);
}

Release Repository::get_latest_release() const {
    return fetch_release(
        fmt::format("/repos/{}/{}/releases/latest", path_segment(owner), path_segment(name)),
        std::nullopt);
}

Release Repository::get_release(const std::string& tag) const {
    log.debug("Looking up release {} of {}/{}", tag, owner, name);
    return fetch_release(fmt::format("/repos/{}/{}/releases/tags/{}", path_segment(owner),
                                     path_segment(name), path_segment(tag)),
                         fmt::format("Failed to find firmware release {}", tag));
}

Release Repository::get_release_or_latest(const std::optional<std::string>& tag) const {
    // An empty tag is treated like no tag at all and gives the latest release.
    if (tag && !tag->empty())
        return get_release(*tag);
    return get_latest_release();
}

}  // namespace quillbox::updates
