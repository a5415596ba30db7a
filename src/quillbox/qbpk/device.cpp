/*
 * Builds Passkey firmware-mode objects over a CTAPHID connection, using the FIDO2 certificates of
 * the QBPK model. from_device calls initialise right after construction, so callers only ever
 * receive an initialised object.
 */
#include "quillbox/qbpk/device.hpp"

namespace quillbox::qbpk {

QBPK::QBPK(std::unique_ptr<ctaphid::Connection> device)
    : CantrelDevice(std::move(device), quillbox::fido2_certs(Model::QBPK)) {}

std::unique_ptr<QBPK> QBPK::from_device(std::unique_ptr<ctaphid::Connection> device) {
    std::unique_ptr<QBPK> qbpk(new QBPK(std::move(device)));
    qbpk->initialise();
    return qbpk;
}

std::vector<std::unique_ptr<QBPK>> QBPK::list() {
    return list_vid_pid<QBPK>(cantrel::detail::VID_QUILLBOX, cantrel::detail::PID_QBPK_DEVICE);
}

std::unique_ptr<QBPK> QBPK::open(const std::string& path) {
    return CantrelDevice::open<QBPK>(path);
}

}  // namespace quillbox::qbpk
