#pragma once
// A DFU package read and checked: its init packet, the two members the manifest names, and which
// of the given keys signed it.

#include <optional>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/init_packet.hpp"
#include "quillbox/model.hpp"

namespace quillbox::cantrel::nrf52 {

inline constexpr const char* MANIFEST_FILENAME = "manifest.json";

struct Image {
    InitPacketPB init_packet;
    Bytes firmware_dat;  // the init packet member
    Bytes firmware_bin;  // the firmware image member
    bool is_signed = false;
    // The last of the keys that verified the signature; absent for an unsigned package or when
    // none did.
    std::optional<SignatureKey> signature_key;

    // Reads the package and checks the firmware's size and hash against the init command; a
    // signed package is checked against every key. Throws ValueError for a package that cannot
    // be read or does not match itself. An unsigned package reads successfully.
    static Image parse(ByteView data, const std::vector<SignatureKey>& keys);
};

}  // namespace quillbox::cantrel::nrf52
