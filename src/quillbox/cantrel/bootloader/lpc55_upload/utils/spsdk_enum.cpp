/*
 * Look-ups over an SpsdkEnum's members. Each query walks the members in declaration order, so the
 * first match wins. Tags must match exactly, labels match regardless of letter case, and a failed
 * look-up throws SPSDKKeyError naming the enum.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/spsdk_enum.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    // std::ranges::equal is false for texts of different length. Each char is cast to unsigned
    // char first, because std::tolower is undefined for negative values other than EOF.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::vector<std::int64_t> SpsdkEnum::tags() const {
    std::vector<std::int64_t> out;
    for (const auto& member : members_)
        out.push_back(member.tag);
    return out;
}

std::vector<std::string> SpsdkEnum::labels() const {
    std::vector<std::string> out;
    for (const auto& member : members_)
        out.push_back(member.label);
    return out;
}

const SpsdkEnum::Member* SpsdkEnum::find(std::int64_t tag) const {
    for (const auto& member : members_)
        if (member.tag == tag)
            return &member;
    return nullptr;
}

const SpsdkEnum::Member& SpsdkEnum::from_tag(std::int64_t tag) const {
    // find returns the earliest member, so a tag shared by two members always resolves to the
    // first.
    if (const auto* member = find(tag))
        return *member;
    throw SPSDKKeyError(fmt::format("There is no {} item in with tag {} defined", name_, tag));
}

const SpsdkEnum::Member& SpsdkEnum::from_label(std::string_view label) const {
    // Unlike Member's operator== with text, which compares exactly, this accepts "Foo" for the
    // label "FOO".
    for (const auto& member : members_)
        if (same_ignoring_case(member.label, label))
            return member;
    throw SPSDKKeyError(fmt::format("There is no {} item with label {} defined", name_, label));
}

std::string SpsdkEnum::get_description(std::int64_t tag, std::string_view fallback) const {
    // An unknown tag still throws through from_tag. `fallback` is used only when the member exists
    // but has no description.
    const auto& member = from_tag(tag);
    return member.description ? *member.description : std::string(fallback);
}

bool SpsdkEnum::contains(std::string_view label) const {
    // Uses the same case-insensitive comparison as from_label, so this is true exactly when
    // from_label(label) would not throw.
    return std::ranges::any_of(
        members_, [&](const Member& member) { return same_ignoring_case(member.label, label); });
}

}  // namespace quillbox::lpc55
