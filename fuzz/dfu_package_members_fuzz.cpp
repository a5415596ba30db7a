// An nRF52 DFU package whose archive is sound, so that the fuzzer's manifest.json, init packet and
// firmware reach what lies behind the ZIP's CRCs: the members the manifest names, the init
// packet, the firmware's size and hash against the init command, and the signature's checks.
//
// Input: manifest.json (chunk), the init packet (chunk), then the firmware (the rest), stored as
// "manifest.json", "firmware.dat" and "firmware.bin".

#include "anchors.hpp"
#include "fuzz_input.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/image.hpp"
#include "sim/maker/zip_writer.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    static const std::vector<quillbox::SignatureKey> keys = fuzzing::nrf52_signature_keys();
    (void)logging;
    using namespace quillbox;
    fuzzing::Input input(data, size);
    std::vector<sim::maker::ZipMember> members{{"manifest.json", input.chunk()},
                                               {"firmware.dat", input.chunk()},
                                               {"firmware.bin", input.rest()}};
    const auto archive = sim::maker::write_zip(members);
    fuzzing::expect_refusal([&] { cantrel::nrf52::Image::parse(archive, keys); });
    return 0;
}
