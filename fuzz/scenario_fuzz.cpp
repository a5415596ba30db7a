// A simulator scenario file: the keys and the options of their applets and bootloaders.

#include <nlohmann/json.hpp>

#include "sim/core/admin/admin_applet.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"
#include "sim/core/key/scenario.hpp"
#include "sim/core/lpc55_rom/rom_options.hpp"
#include "sim/core/nrf52/dfu_options.hpp"
#include "sim/core/secrets/secrets_applet.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    using namespace quillbox::sim;
    // Parsed with exceptions off, so that malformed JSON comes back as a discarded value and ends
    // the run quietly.
    auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded())
        return 0;
    fuzzing::expect_refusal([&] {
        // Each key's options are built each in its own expect_refusal, so that one refused option
        // still leaves the others and the later keys to be built.
        for (const auto& key : scenario_from_json(parsed)) {
            fuzzing::expect_refusal([&] { make_secrets_applet(key.secrets); });
            fuzzing::expect_refusal([&] { make_ctap2_applet(key.fido2); });
            fuzzing::expect_refusal([&] { nrf52::DfuOptions::from_json(key.nrf52_dfu); });
            fuzzing::expect_refusal([&] { Lpc55RomOptions::from_json(key.lpc55_rom); });
        }
    });
    return 0;
}
