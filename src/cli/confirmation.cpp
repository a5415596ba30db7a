/*
 * Asks the user to confirm a destructive change unless --yes was given, reading the answer from a
 * supplied source or from one raw line of standard input. The question goes to the error stream.
 * Only "y" or "yes" (any case, spaces ignored) lets the command go on; every other outcome throws
 * an Aborted failure.
 */
#include "cli/confirmation.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ostream>

#include "cli/failures.hpp"
#include "cli/terminal.hpp"
#include "quillbox/bytes.hpp"

namespace quillbox::cli {

namespace {

constexpr std::size_t MAX_ANSWER_LENGTH = 256;

// One line of standard input, byte by byte, so that nothing after it is consumed.
std::optional<std::string> read_answer_line() {
    std::string line;
    for (;;) {
        char c = 0;
        // One byte per read() call with no buffering, so input after the line stays for whoever
        // reads next.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of input or on an error, a partial line is still an answer; an empty one is
        // absent.
        if (n <= 0)
            return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n')
            return line;
        // Bytes past 256 are dropped, but reading goes on to the line feed.
        if (line.size() < MAX_ANSWER_LENGTH)
            line.push_back(c);
    }
}

bool is_yes(std::string answer) {
    // Example: " Yes " becomes "yes", and so does "y e s".
    std::erase_if(answer, [](unsigned char c) { return std::isspace(c) != 0; });
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

}  // namespace

bool yes_flag(Args& args) {
    return args.flag("yes");
}

void confirm_destructive(const Context& context, bool yes, std::string_view question,
                         const AnswerSource& answer) {
    if (yes)
        return;
    if (!answer && !input_is_terminal())
        throw CliFailure(FailureKind::Aborted,
                         "Nothing was changed: there is no terminal to ask for a confirmation; "
                         "repeat the command with --yes to go ahead");
    context.err << escape_controls(std::string(question), true) << " [y/N] " << std::flush;
    const auto reply = answer ? answer() : read_answer_line();
    // A line feed is added when the input ended, so the next message starts on a line of its own.
    if (!reply)
        context.err << "\n" << std::flush;
    if (!reply || !is_yes(*reply))
        throw CliFailure(FailureKind::Aborted, "Nothing was changed");
}

}  // namespace quillbox::cli
