#pragma once
// quillbox-sim [serve] --socket PATH [--scenario FILE] [--verbose]

#include <string>
#include <vector>

namespace quillbox::sim::daemon {

int serve(const std::vector<std::string>& arguments);

}  // namespace quillbox::sim::daemon
