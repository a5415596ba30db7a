/*
 * Turns the JSON text of a firmware package manifest into a Manifest and throws ValueError, with a
 * common prefix, for bad JSON or wrong shapes. It is strict: an unknown key in the manifest, a
 * component or its metadata is an error. Each of the four components is optional, and a null or
 * empty-object value leaves it absent. Metadata values are stored as raw JSON without any type
 * check.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/dfu/manifest.hpp"

#include <map>

#include "quillbox/errors.hpp"

namespace quillbox::cantrel::nrf52 {

namespace {

using nlohmann::json;

// Being noreturn lets callers such as object_of fall through to a return after the call without a
// compiler warning.
[[noreturn]] void invalid(const std::string& why) {
    throw ValueError("Invalid firmware package manifest: " + why);
}

// An empty object or null counts as absent.
bool present(const json& value) {
    // Under this rule null and {} are absent, while [] or "x" count as present and are then
    // rejected by object_of.
    return !value.is_null() && !(value.is_object() && value.empty());
}

const json& object_of(const json& value, const std::string& where) {
    if (!value.is_object())
        invalid("\"" + where + "\" must be an object");
    return value;
}

std::optional<FWMetaData> metadata_from(const json& value) {
    if (!present(value))
        return std::nullopt;
    // A table of member pointers, so each known key fills its matching optional field. The value
    // is copied as it stands, whatever its JSON type.
    const std::map<std::string, std::optional<json> FWMetaData::*> fields{
        {"is_debug", &FWMetaData::is_debug},     {"hw_version", &FWMetaData::hw_version},
        {"fw_version", &FWMetaData::fw_version}, {"softdevice_req", &FWMetaData::softdevice_req},
        {"sd_size", &FWMetaData::sd_size},       {"bl_size", &FWMetaData::bl_size},
    };
    FWMetaData metadata;
    for (const auto& [key, member] : object_of(value, "info_read_only_metadata").items()) {
        auto field = fields.find(key);
        if (field == fields.end())
            invalid("unknown key \"" + key + "\" in info_read_only_metadata");
        metadata.*(field->second) = member;
    }
    return metadata;
}

template <class Component>
std::optional<Component> component_from(const json& value, const std::string& name) {
    if (!present(value))
        return std::nullopt;
    Component component;
    for (const auto& [key, member] : object_of(value, name).items()) {
        // Both file names must be JSON strings; the conditional picks which member receives the
        // text.
        if (key == "bin_file" || key == "dat_file") {
            if (!member.is_string())
                invalid("\"" + key + "\" of " + name + " must be a text");
            (key == "bin_file" ? component.bin_file : component.dat_file) =
                member.template get<std::string>();
        } else if (key == "info_read_only_metadata") {
            // Nested metadata goes through the same rule, so null or {} leaves it absent.
            component.info_read_only_metadata = metadata_from(member);
        } else {
            invalid("unknown key \"" + key + "\" in " + name);
        }
    }
    return component;
}

}  // namespace

Manifest Manifest::from_json(std::string_view text) {
    // With exceptions turned off, nlohmann returns a discarded value instead of throwing, so bad
    // JSON gets the same ValueError as every other fault.
    auto root = json::parse(text, nullptr, false);
    if (root.is_discarded())
        invalid("not valid JSON");
    // contains is checked first, so that root["manifest"] below only reads an existing key.
    // "manifest": null then fails in object_of, while "manifest": {} yields a Manifest with every
    // component absent.
    if (!root.is_object() || !root.contains("manifest"))
        invalid("no \"manifest\"");
    Manifest manifest;
    for (const auto& [key, value] : object_of(root["manifest"], "manifest").items()) {
        // A key that is present but holds null or {} still leaves its component absent.
        if (key == "application")
            manifest.application = component_from<Firmware>(value, key);
        else if (key == "bootloader")
            manifest.bootloader = component_from<Firmware>(value, key);
        else if (key == "softdevice")
            manifest.softdevice = component_from<Firmware>(value, key);
        else if (key == "softdevice_bootloader")
            manifest.softdevice_bootloader =
                component_from<SoftdeviceBootloaderFirmware>(value, key);
        else
            invalid("unknown key \"" + key + "\" in manifest");
    }
    return manifest;
}

}  // namespace quillbox::cantrel::nrf52
