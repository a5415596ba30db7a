/*
 * Ties the Passkey bootloader to its model and USB ids. Its signature keys come from the QBPK
 * model data. list and open search by the Quillbox vendor id and the Passkey bootloader product
 * id.
 */
#include "quillbox/qbpk/bootloader.hpp"

namespace quillbox::qbpk {

std::vector<SignatureKey> QBPKBootloader::signature_keys() const {
    return get_model_data(Model::QBPK).nrf52_signature_keys;
}

std::vector<std::unique_ptr<QBPKBootloader>> QBPKBootloader::list() {
    return list_vid_pid<QBPKBootloader>(cantrel::detail::VID_QUILLBOX,
                                        cantrel::detail::PID_QBPK_BOOTLOADER);
}

std::unique_ptr<QBPKBootloader> QBPKBootloader::open(const std::string& path) {
    return open_vid_pid<QBPKBootloader>(cantrel::detail::VID_QUILLBOX,
                                        cantrel::detail::PID_QBPK_BOOTLOADER, path);
}

}  // namespace quillbox::qbpk
