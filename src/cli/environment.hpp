#pragma once
// The environment variables the companion reads (or that users of it meet), for its help and its
// manual page.

#include <string_view>
#include <vector>

namespace quillbox::cli {

struct EnvironmentVariable {
    std::string_view name;
    std::string_view meaning;
};

const std::vector<EnvironmentVariable>& environment_variables();

}  // namespace quillbox::cli
