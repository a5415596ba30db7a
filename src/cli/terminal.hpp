#pragma once
// Reading secrets (PINs, passwords, OTP secrets) typed by the user. On a terminal the prompt goes
// to `prompt_stream` and the input is not echoed; the terminal gets its settings back on every
// way out of the read, also when the user interrupts it (Ctrl-C, a hang-up, a termination) or
// suspends it (Ctrl-Z). When standard input is not a terminal (a script, a pipe) each secret is
// one line of it and no prompt is shown.
//
// Secrets never come from the command line: anybody on the machine can read a process's
// arguments.

#include <iosfwd>
#include <string>
#include <string_view>

#include "quillbox/secure_bytes.hpp"

namespace quillbox::cli {

// Whether standard input is a terminal.
bool input_is_terminal();

// One secret: a line without its line end. Throws Error "No {what} given" for an empty line or
// an input that has ended, and Error for an unreadable input or a line of unreasonable length.
SecureBytes read_secret(std::string_view prompt, std::string_view what,
                        std::ostream& prompt_stream);

// A secret kept in a file: the whole content, one line (a final line end is dropped). The file
// must be a regular file that only its owner may read or write; Error otherwise, naming the file
// and how to make it acceptable. Every buffer the secret passed through is wiped.
SecureBytes read_secret_file(const std::string& path, std::string_view what);

// A secret that is being chosen: on a terminal it is asked twice and both must match ("The two
// entries of the {what} differ"); from a script it is read once.
SecureBytes read_new_secret(std::string_view prompt, std::string_view repeat_prompt,
                            std::string_view what, std::ostream& prompt_stream);

}  // namespace quillbox::cli
