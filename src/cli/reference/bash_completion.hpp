#pragma once
// The companion's bash completion, written from its command table and its help's options.

#include <string>

namespace quillbox::cli::reference {

std::string bash_completion();

}  // namespace quillbox::cli::reference
