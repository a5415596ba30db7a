#pragma once
// The manifest of a DFU package ("manifest.json"): which members hold the firmware image and the
// init packet of each component.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillbox::cantrel::nrf52 {

// Stored as found; nothing in the program reads them.
struct FWMetaData {
    std::optional<nlohmann::json> is_debug;
    std::optional<nlohmann::json> hw_version;
    std::optional<nlohmann::json> fw_version;
    std::optional<nlohmann::json> softdevice_req;
    std::optional<nlohmann::json> sd_size;
    std::optional<nlohmann::json> bl_size;
};

struct Firmware {
    std::optional<std::string> bin_file;
    std::optional<std::string> dat_file;
    std::optional<FWMetaData> info_read_only_metadata;
};

struct SoftdeviceBootloaderFirmware : Firmware {};

struct Manifest {
    std::optional<Firmware> application;
    std::optional<Firmware> bootloader;
    std::optional<Firmware> softdevice;
    std::optional<SoftdeviceBootloaderFirmware> softdevice_bootloader;

    // Parses the manifest's JSON text. A missing "manifest", a key the format does not know (at
    // any level) or a value of the wrong kind throws ValueError.
    static Manifest from_json(std::string_view text);
};

}  // namespace quillbox::cantrel::nrf52
