#pragma once
// Semantic Versioning 2.0.0: strict parsing and comparison by precedence.
//
// Precedence ignores build metadata, so two versions that differ only in their build part compare
// equal; the ordering is therefore weak. Core numbers larger than 64 bits are refused.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/errors.hpp"

namespace quillbox::util {

// A text that is not a Semantic Versioning 2.0.0 version: "{text} is not valid SemVer string".
class SemVerError : public ValueError {
  public:
    explicit SemVerError(std::string_view text);
};

class SemVer {
  public:
    // Throws SemVerError.
    static SemVer parse(std::string_view text);

    std::uint64_t major() const noexcept { return major_; }
    std::uint64_t minor() const noexcept { return minor_; }
    std::uint64_t patch() const noexcept { return patch_; }
    const std::vector<std::string>& prerelease() const noexcept { return prerelease_; }
    const std::vector<std::string>& build() const noexcept { return build_; }

    // The canonical text: "1.2.3-rc.1+build.5".
    std::string to_string() const;

    friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

  private:
    SemVer() = default;

    std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
    std::vector<std::string> prerelease_, build_;
};

}  // namespace quillbox::util
