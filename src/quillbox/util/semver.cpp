/*
 * Parses SemVer text into three unsigned numbers plus lists of dot-separated pre-release and build
 * identifiers, throwing SemVerError when any part is invalid. to_string joins these parts back
 * together. The ordering compares the numbers, then the pre-release, and never the build, so two
 * versions that differ only in build compare as equivalent, which is why the result is a weak
 * ordering.
 */
#include "quillbox/util/semver.hpp"

#include <charconv>

#include "quillbox/version.hpp"

namespace quillbox::util {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c))
            return false;
    return true;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part, which
// the validators then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A numeric identifier: digits only, no leading zero unless it is "0".
bool valid_number(std::string_view s) {
    return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

// With the flag set, an all-digit identifier must have no leading zero: "01" is refused but "0a"
// is accepted; without the flag, as for build metadata, "01" is accepted.
bool valid_identifier(std::string_view s, bool numbers_without_leading_zero) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!is_identifier_char(c))
            return false;
    if (numbers_without_leading_zero && all_digits(s))
        return valid_number(s);
    return true;
}

bool parse_identifiers(std::string_view text, bool numbers_without_leading_zero,
                       std::vector<std::string>& out) {
    for (auto part : split(text, '.')) {
        if (!valid_identifier(part, numbers_without_leading_zero))
            return false;
        out.emplace_back(part);
    }
    return true;
}

// from_chars also rejects values beyond 64 bits, such as "18446744073709551616".
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!valid_number(s))
        return false;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    return error == std::errc() && end == s.data() + s.size();
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out.push_back('.');
        out += part;
    }
    return out;
}

}  // namespace

SemVerError::SemVerError(std::string_view text)
    : ValueError(std::string(text) + " is not valid SemVer string") {}

SemVer SemVer::parse(std::string_view text) {
    SemVer version;
    std::string_view rest = text;
    // The build is cut off first because its identifiers may contain '-'; after that, the first
    // '-' must end the core, which holds only digits and dots. For "1.0.0-rc.1+b.5": build ["b",
    // "5"], pre-release ["rc", "1"], core "1.0.0".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        if (!parse_identifiers(rest.substr(plus + 1), false, version.build_))
            throw SemVerError(text);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        if (!parse_identifiers(rest.substr(dash + 1), true, version.prerelease_))
            throw SemVerError(text);
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], version.major_) ||
        !parse_number(core[1], version.minor_) || !parse_number(core[2], version.patch_))
        throw SemVerError(text);
    return version;
}

// Rebuilds the text from the parsed parts, so valid input comes back unchanged: "1.2.3-rc.1+b"
// gives "1.2.3-rc.1+b".
std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
    if (!prerelease_.empty())
        out += "-" + join(prerelease_);
    if (!build_.empty())
        out += "+" + join(build_);
    return out;
}

// A release outranks its pre-releases because true compares greater than false: 1.0.0 > 1.0.0-rc.
// When both have pre-releases, their joined texts go to compare_prerelease, and its result is
// compared with 0.
std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto order = a.major_ <=> b.major_; order != 0)
        return order;
    if (auto order = a.minor_ <=> b.minor_; order != 0)
        return order;
    if (auto order = a.patch_ <=> b.patch_; order != 0)
        return order;
    // A pre-release ranks below the release it leads to.
    if (a.prerelease_.empty() || b.prerelease_.empty())
        return a.prerelease_.empty() <=> b.prerelease_.empty();
    // Valid identifiers have no leading zeros, so the shared identifier comparison applies as is.
    return compare_prerelease(join(a.prerelease_), join(b.prerelease_)) <=> 0;
}

}  // namespace quillbox::util
