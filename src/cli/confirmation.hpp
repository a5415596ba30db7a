#pragma once
// The one rule of the destructive commands (deleting a credential or a passkey, resetting an app
// or the whole key): on a terminal they ask "[y/N]" and go on only after y or yes; with --yes they
// go on without asking; without a terminal to ask on and without --yes they change nothing and
// end with the status of an aborted command. The question comes after the arguments and the key
// have been checked, and before the key is asked for a touch.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace quillbox::cli {

// Reads one answer from the terminal; absent at the end of the input.
using AnswerSource = std::function<std::optional<std::string>()>;

// Takes "--yes" from the command's arguments (before finish()).
bool yes_flag(Args& args);

// Asks `question` (which ends in "?") unless `yes`; throws CliFailure (Aborted) "Nothing was
// changed: ..." when the answer is not yes or when there is no terminal to ask on.
void confirm_destructive(const Context& context, bool yes, std::string_view question,
                         const AnswerSource& answer = {});

}  // namespace quillbox::cli
