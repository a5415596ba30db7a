/*
 * Compiles the pattern once into an RE2 automaton that reads text as Latin-1 bytes, and turns a
 * compile failure into ValueError; search looks for a match anywhere, while search_group runs an
 * unanchored match that also fills the capture groups up to the one asked for.
 */
#include "quillbox/util/byte_pattern.hpp"

#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "quillbox/errors.hpp"

namespace quillbox::util {

namespace {

re2::RE2::Options byte_options() {
    // Latin-1: every byte is one character, so that "." also passes bytes that are not UTF-8.
    re2::RE2::Options options(re2::RE2::Latin1);
    // A bad pattern is reported once, in the exception's message, and not also in the library's
    // log.
    options.set_log_errors(false);
    return options;
}

}  // namespace

BytePattern::BytePattern(const std::string& pattern)
    : expression_(std::make_unique<re2::RE2>(pattern, byte_options())) {
    if (!expression_->ok())
        throw ValueError(fmt::format("Invalid pattern {}: {}", pattern, expression_->error()));
}

// Defined here, where RE2 is a complete type, because the unique_ptr needs that to destroy its
// object.
BytePattern::~BytePattern() = default;
BytePattern::BytePattern(BytePattern&&) noexcept = default;
BytePattern& BytePattern::operator=(BytePattern&&) noexcept = default;

bool BytePattern::search(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *expression_);
}

std::optional<std::string> BytePattern::search_group(std::string_view text,
                                                     std::size_t group) const {
    // Group 0 is the whole match: with two groups, 0, 1 and 2 are accepted and 3 throws.
    if (group > static_cast<std::size_t>(expression_->NumberOfCapturingGroups()))
        throw ValueError(fmt::format("The pattern has no group {}", group));
    std::vector<re2::StringPiece> groups(group + 1);
    if (!expression_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                            re2::RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size())))
        return std::nullopt;
    return std::string(groups[group].data(), groups[group].size());
}

}  // namespace quillbox::util
