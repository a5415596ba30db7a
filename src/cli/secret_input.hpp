#pragma once
// Reads secrets (PINs) for the commands, never from the command line, where other users and the
// shell's history would see them: from the terminal with echo switched off, or one line of
// standard input when that is not a terminal (scripts: `printf '%s\n' "$PIN" | quillbox ...`).
//
// While echo is off the terminal's settings are restored on every way out: return, failure, and
// the termination signals (interrupt, quit, hang-up, terminate), which are then delivered as
// before.

#include <iosfwd>
#include <string_view>

#include "quillbox/secure_bytes.hpp"

namespace quillbox::cli {

// Longest secret accepted, in bytes; a longer line is refused rather than cut.
inline constexpr std::size_t MAX_SECRET_BYTES = 256;

class SecretInput {
  public:
    // Secrets come from `fd`; prompts go to `prompts`, and only when `fd` is a terminal.
    SecretInput(int fd, std::ostream& prompts);

    bool interactive() const noexcept { return interactive_; }

    // One line without its line ending (a trailing carriage return is dropped too). `what` names
    // the secret in prompts and failures ("current FIDO2 PIN"): the prompt is "{What}: ". Throws
    // Error "No {what} given" when the input ends before any character, "The {what} is too long"
    // past MAX_SECRET_BYTES, IoError when reading fails.
    SecureBytes read(std::string_view what);

  private:
    SecureBytes read_line(std::string_view what);

    int fd_;
    std::ostream& prompts_;
    bool interactive_;
};

}  // namespace quillbox::cli
