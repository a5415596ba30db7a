/*
 * Gathers every Quillbox 3, whatever its mode, behind CantrelBase. list joins the bootloader-mode
 * keys and then the firmware-mode keys. open tries both kinds at one path and lets only_one
 * choose.
 */
#include "quillbox/qb3/qb3.hpp"

#include "quillbox/cantrel/devices.hpp"
#include "quillbox/qb3/bootloader.hpp"
#include "quillbox/qb3/device.hpp"

namespace quillbox::qb3 {

std::vector<std::unique_ptr<cantrel::CantrelBase>> list() {
    std::vector<std::unique_ptr<cantrel::CantrelBase>> found;
    for (auto& bootloader : QB3Bootloader::list())
        found.push_back(std::move(bootloader));
    for (auto& device : QB3::list())
        found.push_back(std::move(device));
    return found;
}

std::unique_ptr<cantrel::CantrelBase> open(const std::string& path) {
    return cantrel::detail::only_one(path, QB3::open(path), QB3Bootloader::open(path));
}

}  // namespace quillbox::qb3
