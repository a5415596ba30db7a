#pragma once
// The companion's manual page (roff, section 1), written from its help.

#include <string>

namespace quillbox::cli::reference {

std::string man_page();

}  // namespace quillbox::cli::reference
