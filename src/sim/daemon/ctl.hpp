#pragma once
// quillbox-sim ctl --socket PATH COMMAND [ARGUMENTS]: control commands from the shell.

#include <string>
#include <vector>

namespace quillbox::sim::daemon {

int control(const std::vector<std::string>& arguments);

}  // namespace quillbox::sim::daemon
