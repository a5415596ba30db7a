/*
 * Finds and opens Quillbox 3 bootloaders of both chips behind the one QB3Bootloader interface.
 * Each variant is listed by the Quillbox vendor ID and its own bootloader product ID. The combined
 * list and open try the LPC55 before the nRF52.
 */
#include "quillbox/qb3/bootloader.hpp"

namespace quillbox::qb3 {

using cantrel::detail::PID_QB3_LPC55_BOOTLOADER;
using cantrel::detail::PID_QB3_NRF52_BOOTLOADER;
using cantrel::detail::VID_QUILLBOX;

std::vector<std::unique_ptr<QB3Bootloader>> QB3Bootloader::list() {
    std::vector<std::unique_ptr<QB3Bootloader>> found;
    for (auto& bootloader : QB3BootloaderLpc55::list())
        found.push_back(std::move(bootloader));
    for (auto& bootloader : QB3BootloaderNrf52::list())
        found.push_back(std::move(bootloader));
    return found;
}

std::unique_ptr<QB3Bootloader> QB3Bootloader::open(const std::string& path) {
    // An LPC55 open that yields null falls through to the nRF52 open, whose result, null or not,
    // is the answer.
    if (auto lpc55 = QB3BootloaderLpc55::open(path))
        return lpc55;
    return QB3BootloaderNrf52::open(path);
}

std::vector<std::unique_ptr<QB3BootloaderLpc55>> QB3BootloaderLpc55::list() {
    return list_vid_pid<QB3BootloaderLpc55>(VID_QUILLBOX, PID_QB3_LPC55_BOOTLOADER);
}

std::unique_ptr<QB3BootloaderLpc55> QB3BootloaderLpc55::open(const std::string& path) {
    return open_path<QB3BootloaderLpc55>(path);
}

std::vector<SignatureKey> QB3BootloaderNrf52::signature_keys() const {
    // The accepted signing keys come from the Quillbox 3 model data, not from the device.
    return get_model_data(Model::QB3).nrf52_signature_keys;
}

std::vector<std::unique_ptr<QB3BootloaderNrf52>> QB3BootloaderNrf52::list() {
    return list_vid_pid<QB3BootloaderNrf52>(VID_QUILLBOX, PID_QB3_NRF52_BOOTLOADER);
}

std::unique_ptr<QB3BootloaderNrf52> QB3BootloaderNrf52::open(const std::string& path) {
    // Unlike the LPC55 open, this one matches the path together with the nRF52 bootloader's vendor
    // and product IDs.
    return open_vid_pid<QB3BootloaderNrf52>(VID_QUILLBOX, PID_QB3_NRF52_BOOTLOADER, path);
}

}  // namespace quillbox::qb3
