#pragma once
// The width of the terminal behind an output stream, for help texts and progress bars.

#include <cstddef>
#include <iosfwd>
#include <optional>

namespace quillbox::cli {

// The width of a text that is not shown on a terminal (a pipe, a file).
inline constexpr std::size_t PIPED_WIDTH = 80;

// The columns of the terminal that `stream` (the process's standard output or error stream)
// writes to; absent when it writes elsewhere.
std::optional<std::size_t> terminal_columns(const std::ostream& stream);

// The width to lay a text out for on `stream`: its terminal's, or PIPED_WIDTH.
std::size_t text_width(const std::ostream& stream);

// Whether `stream` is the process's error stream and that is a terminal.
bool is_terminal_error_stream(const std::ostream& stream);

// Whether the terminal draws in place (carriage returns, redrawn lines): not one with TERM=dumb.
bool terminal_can_redraw();

}  // namespace quillbox::cli
