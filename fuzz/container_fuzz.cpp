// A firmware container: the ZIP archive, its sha256sums and manifest.json, and the images inside
// checked as an update would check them.

#include "anchors.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/settings.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    static const quillbox::ScopedSettings settings(fuzzing::trusting_settings());
    (void)logging;
    (void)settings;
    using namespace quillbox;
    fuzzing::expect_refusal([&] {
        auto container = cantrel::FirmwareContainer::parse_any(ByteView(data, size));
        for (const auto& entry : container.images)
            fuzzing::expect_refusal([&] {
                cantrel::validate_firmware_image(entry.first, entry.second, container.version,
                                                 container.model);
            });
    });
    return 0;
}
