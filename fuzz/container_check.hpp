#pragma once
// What the container targets share: settings that trust the seed images, and a container read
// and its images checked as an update would check them.

#include "anchors.hpp"
#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/settings.hpp"
#include "target.hpp"

namespace fuzzing {

inline void check_container(quillbox::ByteView archive) {
    static const bool logging = log_everything();
    static const quillbox::ScopedSettings settings(trusting_settings());
    (void)logging;
    (void)settings;
    using namespace quillbox;
    expect_refusal([&] {
        auto container = cantrel::FirmwareContainer::parse_any(archive);
        for (const auto& entry : container.images)
            expect_refusal([&] {
                cantrel::validate_firmware_image(entry.first, entry.second, container.version,
                                                 container.model);
            });
    });
}

}  // namespace fuzzing
