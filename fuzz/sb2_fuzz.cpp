// An SB2.1 image as the host reads it: keys unwrapped with the seeds' key-encryption key, header,
// certificate block, signature, the first boot section and the digest; then the image checks of
// an update (version and signer).

#include "anchors.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/images.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    static const quillbox::ScopedSettings settings(fuzzing::trusting_settings());
    static const quillbox::Bytes kek = fuzzing::sb2_kek();
    (void)logging;
    (void)settings;
    using namespace quillbox;
    const ByteView image(data, size);
    fuzzing::expect_refusal([&] { lpc55::BootImageV21::parse(image, kek); });
    fuzzing::expect_refusal(
        [&] { cantrel::validate_firmware_image(Variant::LPC55, image, std::nullopt, Model::QB3); });
    return 0;
}
