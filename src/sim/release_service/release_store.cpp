/*
 * Keeps published releases on disk as one folder per tag plus an index.json listing them, and
 * reads that index back on every query. publish() checks the names, takes an exclusive flock on
 * releases/.lock, rewrites the tag's folder and then rewrites the index with the release moved to
 * the end. load(), latest() and find() read the index without the lock. Both kinds of file are
 * written through a temporary file and a rename, so a reader sees either the old or the new whole
 * file.
 */
#include "sim/release_service/release_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"

namespace quillbox::sim {

namespace {

using nlohmann::json;

// The stream is closed at the end of the inner block, before the rename, so the renamed file holds
// every byte written.
void write_file(const std::filesystem::path& path, ByteView data) {
    const auto temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        if (!out)
            throw IoError("Cannot write " + temporary);
    }
    std::filesystem::rename(temporary, path);
}

// Serialises publishers: two makers that publish at once must not lose one another's release.
class IndexLock {
  public:
    explicit IndexLock(const std::filesystem::path& file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // flock waits until any other holder lets go; the lock ends when fd_ is closed in the
        // destructor.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
            throw IoError("Cannot lock " + file.string(), errno);
    }
    ~IndexLock() { ::close(fd_); }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

  private:
    int fd_ = -1;
};

// A missing owner, name, tag or assets makes at() throw; notes may be absent and then stays empty.
PublishedRelease from_json(const json& entry) {
    PublishedRelease release;
    release.owner = entry.at("owner").get<std::string>();
    release.name = entry.at("name").get<std::string>();
    release.tag = entry.at("tag").get<std::string>();
    release.assets = entry.at("assets").get<std::vector<std::string>>();
    if (entry.contains("notes"))
        release.notes = entry.at("notes").get<std::string>();
    // These become folder and file names in asset_path and text in the listing page, so an entry
    // holding '/' or '..' is refused.
    for (const auto* part : {&release.owner, &release.name, &release.tag})
        if (!is_plain_name(*part))
            throw ValueError("The release index names an unusable folder: " + *part);
    for (const auto& asset : release.assets)
        if (!is_plain_name(asset))
            throw ValueError("The release index names an unusable file: " + asset);
    return release;
}

}  // namespace

// isalnum gets an unsigned char because a negative char is undefined for it. "v1.2.0" and "..."
// pass; "a/b", "." and the empty string do not.
bool is_plain_name(const std::string& text) {
    return !text.empty() && text != "." && text != ".." &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                      c == '_';
           });
}

ReleaseStore::ReleaseStore(std::filesystem::path maker_dir)
    : root_(std::move(maker_dir) / "releases") {}

std::vector<PublishedRelease> ReleaseStore::load() const {
    // No index yet means no releases, not an error.
    std::ifstream in(root_ / "index.json");
    if (!in)
        return {};
    std::stringstream text;
    text << in.rdbuf();
    // Parsed without exceptions, so bad JSON becomes this ValueError.
    const json index = json::parse(text.str(), nullptr, false);
    if (index.is_discarded() || !index.contains("releases"))
        throw ValueError("The release index " + (root_ / "index.json").string() + " is damaged");
    std::vector<PublishedRelease> releases;
    for (const auto& entry : index["releases"])
        releases.push_back(from_json(entry));
    return releases;
}

std::optional<PublishedRelease> ReleaseStore::latest(const std::string& owner,
                                                     const std::string& name) const {
    auto releases = load();
    // publish() appends each release at the end, so the last match is the newest.
    for (auto it = releases.rbegin(); it != releases.rend(); ++it)
        if (it->owner == owner && it->name == name)
            return *it;
    return std::nullopt;
}

std::optional<PublishedRelease> ReleaseStore::find(const std::string& owner,
                                                   const std::string& name,
                                                   const std::string& tag) const {
    // publish() keeps one entry per owner, name and tag, so the first match is the only one it
    // wrote.
    for (auto& release : load())
        if (release.owner == owner && release.name == name && release.tag == tag)
            return release;
    return std::nullopt;
}

void ReleaseStore::publish(const PublishedRelease& release,
                           const std::vector<std::pair<std::string, Bytes>>& files) {
    // Every name is checked before anything on disk changes.
    for (const auto* part : {&release.owner, &release.name, &release.tag})
        if (!is_plain_name(*part))
            throw ValueError(fmt::format("Not usable in a release address: {}", *part));
    PublishedRelease listed = release;
    listed.assets.clear();
    for (const auto& [file, data] : files) {
        if (!is_plain_name(file))
            throw ValueError(fmt::format("Not usable as a release file name: {}", file));
        // The stored asset list comes from files, not from release.assets.
        listed.assets.push_back(file);
    }
    // The lock file lives in root_, so root_ must exist first.
    std::filesystem::create_directories(root_);
    IndexLock lock(root_ / ".lock");
    const auto folder = root_ / release.owner / release.name / release.tag;
    // Removes files from an earlier publish of the same tag that the new one does not list.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Files are written before the index, so a release appears in the index only once its files
    // are in place.
    for (const auto& [file, data] : files)
        write_file(folder / file, data);

    // Loaded under the lock, so releases that another publisher added just before are kept.
    auto releases = load();
    std::erase_if(releases, [&](const PublishedRelease& r) {
        return r.owner == release.owner && r.name == release.name && r.tag == release.tag;
    });
    // Removing and re-appending makes a republished tag the newest for latest().
    releases.push_back(listed);
    json index = {{"releases", json::array()}};
    for (const auto& r : releases) {
        json entry = {{"owner", r.owner}, {"name", r.name}, {"tag", r.tag}, {"assets", r.assets}};
        // Empty notes are left out; from_json reads missing notes as empty.
        if (!r.notes.empty())
            entry["notes"] = r.notes;
        index["releases"].push_back(std::move(entry));
    }
    const std::string text = index.dump(2) + "\n";
    write_file(root_ / "index.json",
               ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::filesystem::path ReleaseStore::asset_path(const PublishedRelease& release,
                                               const std::string& asset) const {
    // Joins the names without checking them; publish() and from_json() are where they are checked.
    return root_ / release.owner / release.name / release.tag / asset;
}

}  // namespace quillbox::sim
