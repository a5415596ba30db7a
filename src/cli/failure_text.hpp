#pragma once
// Failures as the companion tells them: first in words what happened, then the key's own code
// for whoever needs to look it up ("The key has no room for another credential (code
// 6a84/NotEnoughMemory)").

#include <exception>
#include <string>
#include <string_view>

#include "quillbox/qb3/secrets_errors.hpp"

namespace quillbox::cli {

// What a status word of the secrets app means for the user.
std::string_view status_words(const qb3::SecretsAppException& failure);

// "{words} (code {code}/{name})" for a status word of the secrets app; with `words` given, those
// words instead of the status word's own.
std::string secrets_failure_text(const qb3::SecretsAppException& failure,
                                 std::string_view words = {});

// Any failure as the companion prints it: status words and CTAP codes in words with the code
// after them, every other failure by its own message.
std::string failure_text(const std::exception& failure);

}  // namespace quillbox::cli
