/*
 * Turns scenario JSON into KeyDescriptions. Each allowed key member has a reader in one static
 * table that converts that member and stores it in the description. key_from_json runs the readers
 * for the members present, refuses any member without a reader and then validates the whole
 * description. scenario_from_json applies this to every entry of "keys", and load_scenario reads
 * and parses a file first, adding the file's name to any ValueError.
 */
#include "sim/core/key/scenario.hpp"

#include <fstream>
#include <functional>
#include <map>

#include "quillbox/errors.hpp"
#include "sim/core/util/json_values.hpp"

namespace quillbox::sim {

namespace {

using nlohmann::json;

// Passes a label naming the member, so that conversion errors say which member was wrong.
template <class T>
T member(const json& value, const std::string& name) {
    return json_value<T>(value, "Key member " + name);
}

cantrel::AdminAppVariant variant_from(const std::string& text) {
    if (text == "LPC55")
        return cantrel::AdminAppVariant::LPC55;
    if (text == "NRF52")
        return cantrel::AdminAppVariant::NRF52;
    throw ValueError("Unknown variant " + text + " (known: LPC55, NRF52)");
}

Model model_from(const std::string& text) {
    if (text == "QB3")
        return Model::QB3;
    if (text == "QBPK")
        return Model::QBPK;
    throw ValueError("Unknown model " + text + " (known: QB3, QBPK)");
}

// The number is read as a signed 64-bit count, so negatives pass here: validate refuses them for
// the timeout and reboot delay, and TouchPolicy::parse refuses them for a "delay" touch.
std::chrono::milliseconds milliseconds(const json& value, const std::string& name) {
    return std::chrono::milliseconds(member<std::int64_t>(value, name));
}

using Reader = std::function<void(KeyDescription&, const json&)>;

// Built once on first use and shared by every call; as a std::map it is visited in name order.
const std::map<std::string, Reader>& readers() {
    static const std::map<std::string, Reader> table{
        {"id", [](auto& d, const json& v) { d.id = member<std::string>(v, "id"); }},
        {"model",
         [](auto& d, const json& v) { d.model = model_from(member<std::string>(v, "model")); }},
        {"variant",
         [](auto& d, const json& v) {
             d.variant = variant_from(member<std::string>(v, "variant"));
         }},
        {"reported_variant",
         [](auto& d, const json& v) {
             d.reported_variant = member<std::uint8_t>(v, "reported_variant");
         }},
        {"uuid",
         [](auto& d, const json& v) {
             // null means the firmware answers UUID with nothing; uuid itself stays absent.
             if (v.is_null()) {
                 d.has_uuid = false;
                 return;
             }
             auto text = member<std::string>(v, "uuid");
             // 32 digits make the 16 bytes of a UUID; only the length is checked here.
             if (text.size() != 32)
                 throw ValueError("Key member uuid must have 32 hexadecimal digits");
             d.uuid = Uuid::from_bytes(from_hex(text));
         }},
        {"bootloader_identity",
         [](auto& d, const json& v) {
             d.bootloader_identity = member<bool>(v, "bootloader_identity");
         }},
        {"firmware",
         [](auto& d, const json& v) {
             d.firmware = Version::from_str(member<std::string>(v, "firmware"));
         }},
        {"version_format",
         [](auto& d, const json& v) {
             auto text = member<std::string>(v, "version_format");
             if (text != "packed" && text != "text")
                 throw ValueError("Key member version_format is packed or text");
             d.version_format = text == "packed" ? VersionFormat::Packed : VersionFormat::Text;
         }},
        {"profile",
         [](auto& d, const json& v) {
             d.profile = firmware_profile_from_str(member<std::string>(v, "profile"));
         }},
        {"unknown_admin_commands",
         [](auto& d, const json& v) {
             if (!v.is_array())
                 throw ValueError("Key member unknown_admin_commands is an array of numbers");
             // A given list replaces the default rather than adding to it; a number listed twice
             // is kept once by the set.
             d.unknown_admin_commands.clear();
             for (const auto& number : v)
                 d.unknown_admin_commands.insert(
                     member<std::uint8_t>(number, "unknown_admin_commands"));
         }},
        {"init_status",
         [](auto& d, const json& v) { d.init_status = member<std::uint8_t>(v, "init_status"); }},
        {"ifs_blocks",
         [](auto& d, const json& v) { d.ifs_blocks = member<std::uint8_t>(v, "ifs_blocks"); }},
        {"efs_blocks",
         [](auto& d, const json& v) { d.efs_blocks = member<std::uint16_t>(v, "efs_blocks"); }},
        {"locked", [](auto& d, const json& v) { d.locked = member<bool>(v, "locked"); }},
        {"config",
         [](auto& d, const json& v) {
             // Names and values are only read as strings here; validate checks them against the
             // ConfigStore fields.
             d.config = member<std::map<std::string, std::string>>(v, "config");
         }},
        {"touch",
         [](auto& d, const json& v) {
             // Passes the delay already read, so that a "delay" policy gets it.
             d.touch = TouchPolicy::parse(member<std::string>(v, "touch"), d.touch.delay);
         }},
        {"touch_delay_ms",
         [](auto& d, const json& v) { d.touch.delay = milliseconds(v, "touch_delay_ms"); }},
        {"user_presence_timeout_ms",
         [](auto& d, const json& v) {
             d.user_presence_timeout = milliseconds(v, "user_presence_timeout_ms");
         }},
        {"reboot_delay_ms",
         [](auto& d, const json& v) { d.reboot_delay = milliseconds(v, "reboot_delay_ms"); }},
        {"plugged", [](auto& d, const json& v) { d.plugged = member<bool>(v, "plugged"); }},
        {"secrets", [](auto& d, const json& v) { d.secrets = v; }},
        {"fido2", [](auto& d, const json& v) { d.fido2 = v; }},
        {"nrf52_dfu", [](auto& d, const json& v) { d.nrf52_dfu = v; }},
        {"lpc55_rom", [](auto& d, const json& v) { d.lpc55_rom = v; }},
    };
    return table;
}

}  // namespace

KeyDescription key_from_json(const json& key) {
    if (!key.is_object())
        throw ValueError("A key is described by a JSON object");
    // Starts from the defaults, so every member is optional.
    KeyDescription description;
    // A QBPK is always an NRF52: let "model" alone say so.
    if (key.contains("model") && key["model"] == "QBPK")
        description.variant = cantrel::AdminAppVariant::NRF52;
    // Readers run in name order; "touch" is held back because it sorts before "touch_delay_ms" and
    // parsing a "delay" touch needs that delay. With {"touch": "delay", "touch_delay_ms": 500} the
    // delay is set to 500 ms first, then the policy is parsed with it.
    for (const auto& [name, reader] : readers())
        if (name != "touch" && key.contains(name))
            reader(description, key[name]);
    if (key.contains("touch"))
        readers().at("touch")(description, key["touch"]);
    // Checked after reading, so a malformed known member is reported before an unknown one.
    for (const auto& [name, value] : key.items())
        if (!readers().contains(name))
            throw ValueError("Unknown key member " + name);
    // Cross-member rules, such as a QBPK with an explicit "variant": "LPC55", fail only here.
    description.validate();
    return description;
}

std::vector<KeyDescription> scenario_from_json(const json& scenario) {
    // A missing or non-array "keys" is refused; an empty array is accepted and yields no keys.
    if (!scenario.is_object() || !scenario.contains("keys") || !scenario["keys"].is_array())
        throw ValueError("A scenario is a JSON object with an array \"keys\"");
    // "comment" is the only other member allowed, and it is ignored.
    for (const auto& [name, value] : scenario.items())
        if (name != "keys" && name != "comment")
            throw ValueError("Unknown scenario member " + name);
    std::vector<KeyDescription> keys;
    for (const auto& key : scenario["keys"])
        keys.push_back(key_from_json(key));
    return keys;
}

std::vector<KeyDescription> load_scenario(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw ValueError("Cannot read the scenario file " + file.string());
    // With exceptions turned off, invalid JSON yields a discarded value instead of throwing, so it
    // is reported as a ValueError like the other failures.
    auto scenario = json::parse(in, nullptr, false);
    if (scenario.is_discarded())
        throw ValueError("The scenario file " + file.string() + " is not valid JSON");
    // Only errors from the contents get the file prefix; the two errors above already name the
    // file.
    try {
        return scenario_from_json(scenario);
    } catch (const ValueError& failure) {
        throw ValueError("Scenario file " + file.string() + ": " + failure.what());
    }
}

KeyDescription default_key() {
    KeyDescription description;
    description.id = "qb3";
    // A fixed value, so the default key's UUID, and the serial number shown from it, is the same
    // every run; every other field keeps its KeyDescription default.
    description.uuid = Uuid(0x5142330000000000ull, 0x0000000000000001ull);
    return description;
}

}  // namespace quillbox::sim
