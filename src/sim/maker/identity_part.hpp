#pragma once
// The pluggable pieces of a test maker, one per hardware variant's image format.
//
// An identity part owns a subfolder of the maker folder (DIR/lpc55/, DIR/nrf52/) holding the keys
// that its images are signed or encrypted with, and adds the matching trust anchors to
// DIR/settings.json. An image writer builds one firmware image of its variant from that identity.
// Both are listed in variants.cpp.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/model.hpp"
#include "quillbox/version.hpp"
#include "sim/core/key/key_description.hpp"

namespace quillbox::sim::maker {

class IdentityPart {
  public:
    virtual ~IdentityPart() = default;
    // The subfolder's name ("lpc55").
    virtual std::string name() const = 0;
    // Creates the keys that are missing in `folder` (which exists); keeps those that exist, so
    // that running `maker init` twice keeps the identity. Private keys: write_private_file().
    virtual void create(const std::filesystem::path& folder) const = 0;
    // Adds this part's trust anchors to the settings object (e.g. "sb2_kek", "sb2_rkth",
    // "nrf52_signature_keys"; see quillbox/settings.hpp for their forms).
    virtual void add_settings(const std::filesystem::path& folder,
                              nlohmann::json& settings) const = 0;
    // Makes a virtual key's bootloader trust this identity, unless its description already
    // names trust anchors of its own.
    virtual void provision(const std::filesystem::path& /*folder*/, KeyDescription& /*key*/) const {
    }
};

// Who signs an image: the maker's official key, its test key, or nobody.
enum class Signer { Official, Test, None };

// "official", "test", "none"; ValueError otherwise.
Signer signer_from_name(const std::string& name);
std::string to_string(Signer signer);

struct ImageRequest {
    std::filesystem::path maker_dir;  // the identity: DIR, with the part's folder DIR/{name}/
    Model model;
    Version version;
    std::size_t size;  // bytes of firmware payload
    Signer signer;
    // One of the writer's own `breaks`, for an image that fails that check.
    std::optional<std::string> break_check;
};

struct ImageWriter {
    // The --break names this writer knows.
    std::vector<std::string> breaks;
    std::function<Bytes(const ImageRequest&)> write;
};

}  // namespace quillbox::sim::maker
