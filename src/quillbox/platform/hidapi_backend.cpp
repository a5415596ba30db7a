// Placeholder until the backend is written: fails clearly when used.
#include "quillbox/errors.hpp"
#include "quillbox/platform/backends.hpp"

namespace quillbox::platform {

std::shared_ptr<HidBackend> make_hidapi_backend() {
    throw Error("make_hidapi_backend is not available in this build yet");
}

}  // namespace quillbox::platform
