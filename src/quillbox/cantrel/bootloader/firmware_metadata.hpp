#pragma once
// What reading one firmware image yields: the firmware version it carries and who signed it.
// Each image format (LPC55 SB2.1, nRF52 DFU package) has a parser beside its bootloader; the
// firmware container code reaches them through one dispatch by variant.

#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/model.hpp"
#include "quillbox/version.hpp"

namespace quillbox::cantrel {

struct FirmwareMetadata {
    // Image formats carry only major, minor and patch: never complete.
    Version version;
    // Absent when the image carries no signature.
    std::optional<std::string> signed_by;
    // True only for a signature, verified, by one of the maker's official keys.
    bool signed_by_quillbox = false;
};

// Reads an LPC55 SB2.1 image; throws when it cannot be read.
FirmwareMetadata parse_firmware_image_lpc55(ByteView data);

// Reads an nRF52 DFU package and checks its signature against `keys`; throws when it cannot be
// read.
FirmwareMetadata parse_firmware_image_nrf52(ByteView data, const std::vector<SignatureKey>& keys);

}  // namespace quillbox::cantrel
