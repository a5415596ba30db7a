#pragma once
// The enumeration kind of the LPC55 tooling: every member carries a whole-number tag, a text label
// and an optional description. Two members may share a tag; a look-up by tag takes the first in
// declaration order. A table is built once (a function-local static) and never changes.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::lpc55 {

class SpsdkEnum {
  public:
    struct Member {
        std::int64_t tag;
        std::string label;
        std::optional<std::string> description;

        // A member equals a number equal to its tag and a text equal to its label.
        friend bool operator==(const Member& member, std::int64_t tag) { return member.tag == tag; }
        friend bool operator==(const Member& member, std::string_view label) {
            return member.label == label;
        }
        friend bool operator==(const Member& a, const Member& b) {
            return a.tag == b.tag && a.label == b.label;
        }
    };

    SpsdkEnum(std::string name, std::initializer_list<Member> members)
        : name_(std::move(name)), members_(members) {}
    SpsdkEnum(std::string name, std::vector<Member> members)
        : name_(std::move(name)), members_(std::move(members)) {}

    const std::string& name() const noexcept { return name_; }
    const std::vector<Member>& members() const noexcept { return members_; }

    // In declaration order.
    std::vector<std::int64_t> tags() const;
    std::vector<std::string> labels() const;

    // SPSDKKeyError "There is no {name} item in with tag {tag} defined".
    const Member& from_tag(std::int64_t tag) const;
    // Ignores letter case. SPSDKKeyError "There is no {name} item with label {label} defined".
    const Member& from_label(std::string_view label) const;

    const std::string& get_label(std::int64_t tag) const { return from_tag(tag).label; }
    std::string get_description(std::int64_t tag, std::string_view fallback = {}) const;
    std::int64_t get_tag(std::string_view label) const { return from_label(label).tag; }

    bool contains(std::int64_t tag) const { return find(tag) != nullptr; }
    bool contains(std::string_view label) const;

    // The first member with this tag, or null.
    const Member* find(std::int64_t tag) const;

  private:
    std::string name_;
    std::vector<Member> members_;
};

}  // namespace quillbox::lpc55
