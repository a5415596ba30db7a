#pragma once
// The companion's entry: global options, dispatch to a command, exit status.

#include <iosfwd>
#include <string>
#include <vector>

namespace quillbox::cli {

// Exit status: 0 on success, 1 when the command failed (its message on `err`), 2 for a mistake
// in the command line.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quillbox::cli
