#pragma once
// What a virtual key is: model, hardware variant, identity, firmware and its quirks, the user's
// touch behaviour, and the options of its applets. Scenario files describe keys in the same terms
// (see key/scenario.hpp).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/model.hpp"
#include "quillbox/uuid.hpp"
#include "quillbox/version.hpp"
#include "sim/core/key/touch.hpp"

namespace quillbox::sim {

// How the firmware answers VERSION.
enum class VersionFormat {
    Packed,  // always the 4-byte packed number
    Text,    // text ("1.8.2") when asked with the data byte 0x01, else the packed number
};

// Older firmware generations and how their admin app differs.
enum class FirmwareProfile {
    Current,       // every admin command, a 5-byte status
    NoStatus,      // STATUS unknown (CTAP error 0x01)
    ShortStatus1,  // a 1-byte status (init status only)
    ShortStatus4,  // a 4-byte status (no variant)
};

// "current", "no-status", "status-1", "status-4".
std::string_view to_string(FirmwareProfile profile);
FirmwareProfile firmware_profile_from_str(std::string_view text);  // throws ValueError

struct KeyDescription {
    // Name used by control commands; empty: the simulator names it key1, key2...
    std::string id;
    Model model = Model::QB3;
    // Hardware variant: LPC55 or NRF52 for a QB3, NRF52 for a QBPK.
    cantrel::AdminAppVariant variant = cantrel::AdminAppVariant::LPC55;
    // The variant byte STATUS reports when it should differ from the hardware (an unknown value).
    std::optional<std::uint8_t> reported_variant;

    // false: the firmware answers UUID with nothing.
    bool has_uuid = true;
    // Absent: derived from the id, so that every key of a simulator has its own.
    std::optional<Uuid> uuid;
    // false: its bootloader tells no identity (an LPC55 ROM without unique id, an nRF52
    // bootloader with an empty USB serial number).
    bool bootloader_identity = true;

    Version firmware = Version(1, 8, 2);
    VersionFormat version_format = VersionFormat::Text;
    FirmwareProfile profile = FirmwareProfile::Current;
    // Admin command numbers this firmware does not know (answered with CTAP error 0x01).
    std::set<std::uint8_t> unknown_admin_commands;

    std::uint8_t init_status = 0;
    std::uint8_t ifs_blocks = 60;
    std::uint16_t efs_blocks = 1004;
    bool locked = false;
    // Configuration values other than the defaults, by field name.
    std::map<std::string, std::string> config;

    TouchPolicy touch = TouchPolicy::given();
    std::chrono::milliseconds user_presence_timeout{30000};
    // How long the key stays off the bus when it restarts.
    std::chrono::milliseconds reboot_delay{200};
    // Whether the key is plugged in when added.
    bool plugged = true;

    nlohmann::json secrets = nlohmann::json::object();
    nlohmann::json fido2 = nlohmann::json::object();
    // Options of the serial DFU bootloader of an nRF52 key (see nrf52/dfu_options.hpp).
    nlohmann::json nrf52_dfu = nlohmann::json::object();
    // The keys and quirks of an LPC55 key's ROM bootloader (see lpc55_rom/rom_options.hpp).
    nlohmann::json lpc55_rom = nlohmann::json::object();

    // Checks the combination (QBPK on NRF52 only, a packable version, known config fields and
    // values); throws ValueError.
    void validate() const;
};

}  // namespace quillbox::sim
