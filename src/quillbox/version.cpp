/*
 * Parses, prints and compares major.minor.patch versions with optional pre-release and build text.
 * from_str splits off the build, then the pre-release, then three 32-bit numbers; from_int unpacks
 * a bit field. Equality and ordering look at the pre-release part only when both sides are
 * complete, and otherwise compare the three numbers alone.
 */
#include "quillbox/version.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "quillbox/errors.hpp"

namespace quillbox {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal part that fits; absent for anything else, including values too large to hold.
std::optional<std::uint32_t> parse_part(std::string_view s) {
    // Each digit is checked against the 32-bit limit as it is added, so a long text cannot
    // overflow the 64-bit accumulator; leading zeros are accepted.
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        // A missing separator yields one part, and empty parts stay: "1..2" gives "1", "", "2",
        // and "" gives one empty part.
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

// Numbers of any length compared by value: without leading zeros, the longer is larger.
int compare_numeric(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    a = strip(a);
    b = strip(b);
    // After stripping, "007" against "10" becomes "7" against "10" and the shorter is smaller;
    // equal lengths fall back to character order, which matches digit order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

Version::Version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
                 std::optional<std::string> pre, std::optional<std::string> build, bool complete)
    : major_(major),
      minor_(minor),
      patch_(patch),
      pre_(std::move(pre)),
      build_(std::move(build)),
      complete_(complete) {}

Version Version::from_str(std::string_view text) {
    std::optional<std::string> build;
    std::optional<std::string> pre;
    std::string_view rest = text;
    // The build is cut at the first '+' before looking for '-', so a dash in the build is not
    // taken for a pre-release: "1.2.3-rc.1+git" gives build "git", pre "rc.1" and core "1.2.3".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    const std::string without_build(rest);
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
    }
    auto parts = split(rest, '.');
    if (parts.size() != 3) throw ValueError("Invalid firmware version: " + without_build);
    std::uint32_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        auto value = parse_part(parts[i]);
        if (!value) throw ValueError("Invalid component in firmware version: " + without_build);
        numbers[i] = *value;
    }
    return Version(numbers[0], numbers[1], numbers[2], std::move(pre), std::move(build), true);
}

Version Version::from_v_str(std::string_view text) {
    if (text.empty() || text.front() != 'v')
        throw ValueError("Missing v prefix for firmware version: " + std::string(text));
    return from_str(text.substr(1));
}

Version Version::from_int(std::uint32_t packed) {
    // Ten bits of major, sixteen of minor, six of patch: 4194435 (1 << 22 | 2 << 6 | 3) unpacks to
    // 1.2.3, left not complete by the default argument.
    return Version(packed >> 22, (packed >> 6) & 0xffff, packed & 0x3f);
}

Version Version::core() const { return Version(major_, minor_, patch_, std::nullopt, std::nullopt, complete_); }

std::string Version::to_string() const {
    std::string out = "v" + std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
    if (pre_ && !pre_->empty()) out += "-" + *pre_;
    if (build_ && !build_->empty()) out += "+" + *build_;
    return out;
}

int compare_prerelease(std::string_view a, std::string_view b) {
    auto left = split(a, '.');
    auto right = split(b, '.');
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool left_number = all_digits(left[i]);
        bool right_number = all_digits(right[i]);
        int order;
        if (left_number && right_number) {
            order = compare_numeric(left[i], right[i]);
        } else if (left_number != right_number) {
            // A numeric identifier sorts below a text one, whichever side it is on.
            order = left_number ? -1 : 1;
        } else {
            int c = left[i].compare(right[i]);
            order = c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        if (order != 0) return order;
    }
    if (left.size() == right.size()) return 0;
    // When every shared identifier ties, the shorter list is lower: "rc" is below "rc.1".
    return left.size() < right.size() ? -1 : 1;
}

namespace {
bool same_core(const Version& a, const Version& b) {
    return a.major() == b.major() && a.minor() == b.minor() && a.patch() == b.patch();
}
}  // namespace

bool operator==(const Version& a, const Version& b) {
    if (!same_core(a, b)) return false;
    // An incomplete side matches any pre-release with the same core: from_int's 1.2.3 equals both
    // "1.2.3" and "1.2.3-rc.1" from text, though those two differ from each other.
    if (a.complete() && b.complete()) return a.pre() == b.pre();
    return true;
}

bool operator<(const Version& a, const Version& b) {
    if (same_core(a, b) && a.complete() && b.complete()) {
        if (a.pre() == b.pre()) return false;
        if (!a.pre()) return false;  // a release is not lower than its pre-releases
        if (!b.pre()) return true;
        return compare_prerelease(*a.pre(), *b.pre()) < 0;
    }
    // Different cores, or a same-core pair with an incomplete side, are ordered by the numbers
    // alone; for the latter this gives false both ways.
    if (a.major() != b.major()) return a.major() < b.major();
    if (a.minor() != b.minor()) return a.minor() < b.minor();
    return a.patch() < b.patch();
}

}  // namespace quillbox
