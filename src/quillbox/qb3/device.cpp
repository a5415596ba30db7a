/*
 * Builds the firmware-mode Quillbox 3 on CantrelDevice. The constructor hands the connection and
 * the model's FIDO2 certificates to the base. from_device, list and open return objects that have
 * been initialised.
 */
#include "quillbox/qb3/device.hpp"

namespace quillbox::qb3 {

QB3::QB3(std::unique_ptr<ctaphid::Connection> device)
    : CantrelDevice(std::move(device), quillbox::fido2_certs(Model::QB3)) {}

std::unique_ptr<QB3> QB3::from_device(std::unique_ptr<ctaphid::Connection> device) {
    std::unique_ptr<QB3> qb3(new QB3(std::move(device)));
    qb3->initialise();
    return qb3;
}

std::vector<std::unique_ptr<QB3>> QB3::list() {
    return list_vid_pid<QB3>(cantrel::detail::VID_QUILLBOX, cantrel::detail::PID_QB3_DEVICE);
}

std::unique_ptr<QB3> QB3::open(const std::string& path) {
    return CantrelDevice::open<QB3>(path);
}

}  // namespace quillbox::qb3
