#pragma once
// Regular expressions for outside text (release asset addresses, firmware file names), matched
// byte by byte by an automaton whose time grows linearly with the text. A backtracking matcher
// recurses once per character of such a text and a long one overflows its stack.
//
// The syntax is RE2's: the common ECMAScript forms (groups, alternatives, classes, repetitions,
// ^ and $ anchoring the whole text), without back-references or look-around.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quillbox::util {

class BytePattern {
  public:
    // ValueError "Invalid pattern {pattern}: {reason}" for text that is no regular expression.
    explicit BytePattern(const std::string& pattern);
    ~BytePattern();
    BytePattern(BytePattern&&) noexcept;
    BytePattern& operator=(BytePattern&&) noexcept;

    // Whether the pattern matches anywhere in `text` (unless it anchors itself).
    bool search(std::string_view text) const;
    // The text of capture group `group` (1 for the first) of the first match, or nothing when the
    // pattern does not match; an empty text for a group that took no part in the match.
    std::optional<std::string> search_group(std::string_view text, std::size_t group) const;

  private:
    std::unique_ptr<re2::RE2> expression_;
};

}  // namespace quillbox::util
