/*
 * Gathers Passkey keys in both modes behind the common base type, so callers need not know which
 * mode a key is in.
 */
#include "quillbox/qbpk/qbpk.hpp"

#include "quillbox/cantrel/devices.hpp"
#include "quillbox/qbpk/bootloader.hpp"
#include "quillbox/qbpk/device.hpp"

namespace quillbox::qbpk {

std::vector<std::unique_ptr<cantrel::CantrelBase>> list() {
    std::vector<std::unique_ptr<cantrel::CantrelBase>> found;
    for (auto& bootloader : QBPKBootloader::list())
        found.push_back(std::move(bootloader));
    // Firmware-mode devices are appended after the bootloaders, and this sets the order of the
    // result.
    for (auto& device : QBPK::list())
        found.push_back(std::move(device));
    return found;
}

std::unique_ptr<cantrel::CantrelBase> open(const std::string& path) {
    // Both opens run, and only_one chooses between their results for the path.
    return cantrel::detail::only_one(path, QBPK::open(path), QBPKBootloader::open(path));
}

}  // namespace quillbox::qbpk
