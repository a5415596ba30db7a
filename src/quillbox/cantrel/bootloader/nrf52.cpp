#include "quillbox/cantrel/bootloader/nrf52.hpp"

#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"

namespace quillbox::cantrel {

// The serial-port lister seam does not exist yet. Once it does, this lists the USB serial
// devices, keeps those with the given ids (first port each, UUID from the hexadecimal USB serial
// number) and logs the skipped ones; until then no nRF52 bootloader can be seen.
std::vector<SerialPortEntry> CantrelBootloaderNrf52::list_ports(std::uint16_t, std::uint16_t) {
    return {};
}

void CantrelBootloaderNrf52::update(ByteView, const ProgressCallback&) {
    throw NotAvailableError("Updating an nRF52 bootloader");
}

FirmwareMetadata parse_firmware_image_nrf52(ByteView, const std::vector<SignatureKey>&) {
    throw NotAvailableError("Reading nRF52 firmware packages");
}

}  // namespace quillbox::cantrel
