/*
 * Finds the width for laying out text on std::cout or std::cerr. Any other stream is treated as
 * not a terminal, and text_width then falls back to PIPED_WIDTH.
 */
#include "cli/terminal_size.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace quillbox::cli {

namespace {

std::optional<int> descriptor_of(const std::ostream& stream) {
    if (&stream == &std::cout)
        return STDOUT_FILENO;
    if (&stream == &std::cerr)
        return STDERR_FILENO;
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> terminal_columns(const std::ostream& stream) {
    const auto fd = descriptor_of(stream);
    if (!fd || ::isatty(*fd) != 1)
        return std::nullopt;
    winsize size{};
    // A terminal that reports no size, either because the ioctl fails or because it gives 0
    // columns, is still a terminal, so the result is PIPED_WIDTH rather than absent.
    if (::ioctl(*fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return PIPED_WIDTH;
    return size.ws_col;
}

std::size_t text_width(const std::ostream& stream) {
    return terminal_columns(stream).value_or(PIPED_WIDTH);
}

bool is_terminal_error_stream(const std::ostream& stream) {
    return &stream == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

bool terminal_can_redraw() {
    const char* term = std::getenv("TERM");
    // An unset TERM counts as able to redraw; only the exact value dumb does not.
    return term == nullptr || std::string_view(term) != "dumb";
}

}  // namespace quillbox::cli
