// The check of LPC55 firmware images: read the SB2.1 image with the maker's key-encryption key
// and tell its version and who signed it.
#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/firmware_metadata.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/images.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/settings.hpp"

namespace quillbox::cantrel {

FirmwareMetadata parse_firmware_image_lpc55(ByteView data) {
    const auto& config = settings();
    if (!config.sb2_kek)
        throw ValueError(
            "The SB2.1 key-encryption key is not configured (setting sb2_kek): LPC55 firmware "
            "images cannot be checked");
    if (!config.sb2_rkth)
        throw ValueError(
            "The SB2.1 root key table hash is not configured (setting sb2_rkth): LPC55 firmware "
            "images cannot be checked");

    auto image = lpc55::BootImageV21::parse(data, *config.sb2_kek);
    const auto& version = image.header.product_version;
    FirmwareMetadata metadata{Version(lpc55::BcdVersion3::to_decimal(version.major),
                                      lpc55::BcdVersion3::to_decimal(version.minor),
                                      lpc55::BcdVersion3::to_decimal(version.service)),
                              std::nullopt, false};

    // A read only succeeds with the signature verified under the chain, so every image read is
    // signed, whatever its header's flags say; it is the maker's when the chain starts at one of
    // the maker's roots.
    if (!image.cert_block.certificates().empty()) {
        auto rkth = image.cert_block.rkth();
        if (rkth == *config.sb2_rkth && image.cert_block.rkh_index()) {
            metadata.signed_by = "Quillbox";
            metadata.signed_by_quillbox = true;
        } else {
            metadata.signed_by = fmt::format("unknown issuer (RKTH: {})", to_hex(rkth));
        }
    }
    return metadata;
}

}  // namespace quillbox::cantrel
