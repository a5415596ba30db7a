/*
 * Maps firmware profiles to and from their scenario names and checks that a KeyDescription's
 * fields fit together before a key is built from it. Parsing a profile name reuses to_string, so
 * the two directions cannot disagree. validate throws ValueError at the first rule broken,
 * including any failure raised while parsing the DFU and ROM option objects.
 */
#include "sim/core/key/key_description.hpp"

#include "quillbox/errors.hpp"
#include "sim/core/admin/config_store.hpp"
#include "sim/core/nrf52/dfu_options.hpp"
#include "sim/core/lpc55_rom/rom_options.hpp"

namespace quillbox::sim {

std::string_view to_string(FirmwareProfile profile) {
    switch (profile) {
        case FirmwareProfile::Current:
            return "current";
        case FirmwareProfile::NoStatus:
            return "no-status";
        case FirmwareProfile::ShortStatus1:
            return "status-1";
        case FirmwareProfile::ShortStatus4:
            return "status-4";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "current";
}

// Compares exactly against each name to_string gives, so "Current" or "status1" is refused.
FirmwareProfile firmware_profile_from_str(std::string_view text) {
    for (auto profile : {FirmwareProfile::Current, FirmwareProfile::NoStatus,
                         FirmwareProfile::ShortStatus1, FirmwareProfile::ShortStatus4})
        if (to_string(profile) == text)
            return profile;
    throw ValueError("Unknown firmware profile " + std::string(text) +
                     " (known: current, no-status, status-1, status-4)");
}

void KeyDescription::validate() const {
    if (variant == cantrel::AdminAppVariant::USBIP)
        throw ValueError("A key's variant is LPC55 or NRF52");
    if (model == Model::QBPK && variant != cantrel::AdminAppVariant::NRF52)
        throw ValueError("A Quillbox Passkey is built on the NRF52");
    // The bounds give 10, 16 and 6 bits, 32 in all: 1.8.2 fits, while 1.70000.0 or 1.0.64 is
    // refused even when the format is text.
    if (firmware.major() > 0x3FF || firmware.minor() > 0xFFFF || firmware.patch() > 0x3F)
        throw ValueError("Firmware version " + firmware.to_string() +
                         " does not fit the packed form");
    // An empty pre-release string counts as none.
    if (version_format == VersionFormat::Packed && firmware.pre() && !firmware.pre()->empty())
        throw ValueError("A packed firmware version has no pre-release part");
    if (user_presence_timeout.count() <= 0)
        throw ValueError("The user presence timeout must be positive");
    if (reboot_delay.count() < 0)
        throw ValueError("The reboot delay cannot be negative");
    // Parsed only for the errors they throw; the results are dropped, so both objects are checked
    // whatever the variant.
    nrf52::DfuOptions::from_json(nrf52_dfu);
    Lpc55RomOptions::from_json(lpc55_rom);
    for (const auto& [name, value] : config) {
        auto field = ConfigStore::find_field(name);
        if (!field)
            throw ValueError("Unknown configuration field " + name);
        if (!ConfigStore::valid_value(*field, value))
            throw ValueError("Invalid value for configuration field " + name);
    }
}

}  // namespace quillbox::sim
