#pragma once
// The companion's help texts, laid out for the width of the terminal they are shown on (80
// columns when they go to a pipe or a file). Lines break at blanks, never inside a bracketed
// option of a synopsis ("[--model qb3|qbpk]").

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace quillbox::cli {

// `text` broken into lines of at most `width` characters; a word or bracketed group longer than
// that stands alone on its line.
std::vector<std::string> wrap(const std::string& text, std::size_t width);

// The global help: usage, commands, options, examples, exit statuses, environment.
void print_usage(std::ostream& stream);
// The commands of a group ("secrets").
void print_group_usage(std::ostream& stream, const std::string& group,
                       const std::vector<const Command*>& members);
// One command's help: usage, summary, details, examples.
void print_command_usage(std::ostream& stream, const Command& command);

// The examples of the global help.
const std::vector<Example>& main_examples();

}  // namespace quillbox::cli
