// The manifest.json of an nRF52 DFU package.

#include <string_view>

#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/manifest.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    fuzzing::expect_refusal([&] {
        quillbox::cantrel::nrf52::Manifest::from_json(
            std::string_view(reinterpret_cast<const char*>(data), size));
    });
    return 0;
}
