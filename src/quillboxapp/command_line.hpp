#pragma once
// The questions the application answers on the terminal instead of opening its window: its
// version and its usage. Asked before any window or display is set up.

#include <iosfwd>
#include <optional>

namespace quillboxapp {

// Writes the answer to --version or --help (-h) to `out` and gives the exit status; nothing for
// any other command line, which goes to Qt.
std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out);

}  // namespace quillboxapp
