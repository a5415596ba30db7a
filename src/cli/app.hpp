#pragma once
// The companion's entry: global options, dispatch to a command, exit status.

#include <iosfwd>
#include <string>
#include <vector>

namespace quillbox::cli {

// Exit status: 0 on success, otherwise the status of the failure's kind (cli/failures.hpp): 1
// when the command failed (its message on `err`), 2 for a mistake in the command line, and the
// statuses of particular failures (no key, several keys, a busy key...).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillbox::cli
