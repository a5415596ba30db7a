#pragma once
// Firmware and application versions: major.minor.patch with optional pre-release and build parts.
//
// `complete` tells whether the source could carry a pre-release part at all (text) or not (a
// packed number from older firmware, an image header). Two versions with the same core are equal
// unless both are complete, in which case their pre-release parts decide. The build part never
// matters. This is not a total order, so only the six comparison operators are offered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

class Version {
public:
    Version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
            std::optional<std::string> pre = std::nullopt, std::optional<std::string> build = std::nullopt,
            bool complete = false);

    // "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+git"; complete. Throws ValueError.
    static Version from_str(std::string_view text);
    // The same with a leading "v". Throws ValueError.
    static Version from_v_str(std::string_view text);
    // Packed form: major in bits 31..22, minor in 21..6, patch in 5..0; not complete.
    static Version from_int(std::uint32_t packed);

    std::uint32_t major() const noexcept { return major_; }
    std::uint32_t minor() const noexcept { return minor_; }
    std::uint32_t patch() const noexcept { return patch_; }
    const std::optional<std::string>& pre() const noexcept { return pre_; }
    const std::optional<std::string>& build() const noexcept { return build_; }
    bool complete() const noexcept { return complete_; }

    // The same version without pre-release and build parts (complete unchanged).
    Version core() const;

    // "v1.2.3", "-pre" and "+build" when present and not empty.
    std::string to_string() const;

    friend bool operator==(const Version& a, const Version& b);
    friend bool operator<(const Version& a, const Version& b);
    friend bool operator<=(const Version& a, const Version& b) { return a < b || a == b; }
    friend bool operator>(const Version& a, const Version& b) { return b < a; }
    friend bool operator>=(const Version& a, const Version& b) { return b < a || a == b; }

private:
    std::uint32_t major_, minor_, patch_;
    std::optional<std::string> pre_, build_;
    bool complete_;
};

// Compares two pre-release texts by their dot-separated identifiers: numbers by value (of any
// size), texts by character code, a number below a text, a prefix below the longer list.
// Negative when a < b, zero when equal, positive when a > b.
int compare_prerelease(std::string_view a, std::string_view b);

}  // namespace quillbox
