// Placeholder until the backend is written: fails clearly when used.
#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"

namespace quillbox::platform {

Platform make_simulator_platform(const std::string&) {
    throw Error("make_simulator_platform is not available in this build yet");
}

}  // namespace quillbox::platform
