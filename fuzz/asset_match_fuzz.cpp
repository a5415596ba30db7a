// Asset and version matching: a release's asset address (from the service's answer) searched
// with the firmware patterns of both models, and a firmware file name read for its variant and
// version. Both matchers must take time linear in the text, however long and whatever its bytes.

#include <string>

#include "quillbox/cantrel/bootloader/firmware.hpp"
#include "quillbox/model.hpp"
#include "quillbox/updates/repository.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const quillbox::updates::Release release("v1.8.3", {text, text + ".zip"});
    for (const auto model : {quillbox::Model::QB3, quillbox::Model::QBPK}) {
        fuzzing::expect_refusal([&] {
            const auto found =
                release.find_asset(quillbox::get_model_data(model).firmware_pattern_string);
            if (found)
                (void)found->file_name();
        });
    }
    fuzzing::expect_refusal([&] { (void)quillbox::cantrel::parse_filename(text); });
    return 0;
}
