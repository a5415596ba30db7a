#include "quillboxapp/key_device.hpp"

namespace quillboxapp {

// The device layer joins here.
std::vector<std::unique_ptr<KeyDevice>> list_key_devices() {
    return {};
}

}  // namespace quillboxapp
