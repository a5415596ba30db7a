// An nRF52 DFU package: the ZIP archive, its manifest, init packet and firmware, checked against
// the signing keys that signed the seed packages.

#include "anchors.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    static const std::vector<quillbox::SignatureKey> keys = fuzzing::nrf52_signature_keys();
    (void)logging;
    fuzzing::expect_refusal(
        [&] { quillbox::cantrel::nrf52::Image::parse(quillbox::ByteView(data, size), keys); });
    return 0;
}
