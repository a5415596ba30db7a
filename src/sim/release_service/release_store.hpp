#pragma once
// The releases the local service publishes, kept in a maker folder:
//   DIR/releases/index.json                 {"releases": [{owner, name, tag, assets, notes?}]}
//   DIR/releases/{owner}/{name}/{tag}/{asset}      the files
// The index lists releases in the order they were published; publishing a tag again replaces
// it and makes it the newest. The maker writes it, the service reads it on every request, so a
// release published while the daemon runs is served at once.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::sim {

struct PublishedRelease {
    std::string owner;
    std::string name;
    std::string tag;
    std::vector<std::string> assets;  // file names
    // The release's description ("body" of the API), empty without one.
    std::string notes;
};

class ReleaseStore {
  public:
    explicit ReleaseStore(std::filesystem::path maker_dir);

    // Every release in publishing order.
    std::vector<PublishedRelease> load() const;
    // The newest release of a repository, or the one with that tag.
    std::optional<PublishedRelease> latest(const std::string& owner, const std::string& name) const;
    std::optional<PublishedRelease> find(const std::string& owner, const std::string& name,
                                         const std::string& tag) const;

    // Stores the files and lists the release (file names from `files`, in their order).
    // Owner, name, tag and file names must be plain names (letters, digits, ".", "-", "_"; not
    // "." or ".."); ValueError otherwise.
    void publish(const PublishedRelease& release,
                 const std::vector<std::pair<std::string, Bytes>>& files);

    std::filesystem::path asset_path(const PublishedRelease& release,
                                     const std::string& asset) const;

  private:
    std::filesystem::path root_;
};

// Whether `text` is a plain name as publish() requires.
bool is_plain_name(const std::string& text);

}  // namespace quillbox::sim
