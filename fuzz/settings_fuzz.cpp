// The settings file (QUILLBOX_SETTINGS): JSON text read into the settings.

#include <string_view>

#include "quillbox/settings.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    static const bool logging = fuzzing::log_everything();
    (void)logging;
    fuzzing::expect_refusal([&] {
        quillbox::Settings::from_json(std::string_view(reinterpret_cast<const char*>(data), size));
    });
    return 0;
}
