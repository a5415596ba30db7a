/*
 * Turns the "fido2" JSON object into AuthenticatorOptions. It starts from a complete set of
 * defaults, rejects any top-level name outside KNOWN_FIELDS, and hands each known field to its own
 * reader. Every reader refuses bad input through bad_field, so each ValueError names the field and
 * what it needs but never the value given. The check of the preset credentials against
 * max_credentials runs only after all fields are read, so it holds whatever order the JSON lists
 * them in.
 */
#include "sim/core/ctap2/options.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/ctap2/entities.hpp"
#include "sim/core/ctap2/pin_store.hpp"

namespace quillbox::sim::ctap2 {

namespace {

// AAGUID reported when the options give none.
constexpr std::array<std::uint8_t, 16> DEFAULT_AAGUID{
    0xdc, 0xf4, 0xf5, 0x75, 0xfd, 0x9c, 0x46, 0x25, 0xac, 0xc0, 0x3a, 0x18, 0x9e, 0x48, 0x80, 0x1a};
// Firmware version reported when the options give none.
constexpr std::uint64_t DEFAULT_FIRMWARE_VERSION = 0x00010800;
// The smallest message size an authenticator may announce.
constexpr std::uint64_t MIN_MSG_SIZE = 1024;
// Default message size, inside the MIN_MSG_SIZE to UINT16_MAX range that from_json enforces.
constexpr std::uint64_t DEFAULT_MAX_MSG_SIZE = 1200;
constexpr std::uint64_t DEFAULT_MAX_CREDENTIALS = 25;
// Upper bound that from_json accepts for max_credentials; the lower bound is 1.
constexpr std::uint64_t LARGEST_MAX_CREDENTIALS = 1000;
// Longest rp_id, in bytes, that a preset credential may have.
constexpr std::size_t MAX_RP_ID_BYTES = 253;
// Only these top-level names are accepted; any other name throws before its value is read.
const std::set<std::string> KNOWN_FIELDS{
    "pin",           "pin_retries",           "aaguid",          "firmware_version", "max_msg_size",
    "pin_protocols", "credential_management", "max_credentials", "credentials"};
const std::set<std::string> KNOWN_CREDENTIAL_FIELDS{"rp_id", "user_name", "display_name"};

// The message names the field and what it requires; the value is never included.
[[noreturn]] void bad_field(const std::string& field, const std::string& requirement) {
    throw ValueError("fido2 option \"" + field + "\" " + requirement);
}

// A JSON integer that is not negative (parsed text gives unsigned numbers, code signed ones).
std::optional<std::uint64_t> natural_number(const nlohmann::json& value) {
    if (!value.is_number_integer())
        return std::nullopt;
    // For example, -3 gives none, 5 gives 5, and 2.5 gives none because it is not an integer.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)
        return std::nullopt;
    return value.get<std::uint64_t>();
}

// Both bounds are inclusive; for example, max_msg_size 1023 is refused against the range 1024 to
// 65535.
std::uint64_t whole_number(const nlohmann::json& value, const std::string& field, std::uint64_t low,
                           std::uint64_t high) {
    const auto number = natural_number(value);
    if (!number || *number < low || *number > high) {
        bad_field(field, "must be a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high));
    }
    return *number;
}

// Null means no PIN. A text must be UTF-8 and meet PinStore::meets_policy: at least 4 code points,
// at most 63 bytes, and no trailing zero byte.
std::optional<SecureBytes> read_pin(const nlohmann::json& value) {
    if (value.is_null())
        return std::nullopt;
    const std::string requirement =
        "must be null or a text of 4 to 63 bytes UTF-8 with at least 4 characters";
    if (!value.is_string())
        bad_field("pin", requirement);
    SecureBytes pin(value.get_ref<const std::string&>());
    if (!is_utf8(pin.view()) || !PinStore::meets_policy(pin.view()))
        bad_field("pin", requirement);
    return pin;
}

// A from_hex failure is rethrown through bad_field so the message names "aaguid"; the decoded
// bytes must number exactly 16.
std::array<std::uint8_t, 16> read_aaguid(const nlohmann::json& value) {
    const std::string requirement = "must be 32 hexadecimal digits";
    if (!value.is_string())
        bad_field("aaguid", requirement);
    Bytes bytes;
    try {
        bytes = from_hex(value.get_ref<const std::string&>());
    } catch (const ValueError&) {
        bad_field("aaguid", requirement);
    }
    if (bytes.size() != 16)
        bad_field("aaguid", requirement);
    std::array<std::uint8_t, 16> aaguid{};
    std::copy(bytes.begin(), bytes.end(), aaguid.begin());
    return aaguid;
}

// The order given is kept, because it is the order getInfo lists. For example, [2, 1] is accepted,
// while [1, 1], [] and [3] are refused.
std::vector<std::uint8_t> read_protocols(const nlohmann::json& value) {
    const std::string requirement = "must list PIN protocols 1 and/or 2, each once";
    if (!value.is_array() || value.empty())
        bad_field("pin_protocols", requirement);
    std::vector<std::uint8_t> protocols;
    for (const auto& entry : value) {
        const auto version = natural_number(entry);
        if (!version || (*version != 1 && *version != 2) ||
            std::find(protocols.begin(), protocols.end(), *version) != protocols.end()) {
            bad_field("pin_protocols", requirement);
        }
        // The cast keeps the value whole, since only 1 or 2 reach this line.
        protocols.push_back(static_cast<std::uint8_t>(*version));
    }
    return protocols;
}

// An absent or null field gives none. A present one must be non-empty UTF-8 text, and `limit`
// counts bytes, not characters.
std::optional<std::string> read_name(const nlohmann::json& entry, const std::string& field,
                                     std::size_t limit) {
    if (!entry.contains(field) || entry.at(field).is_null())
        return std::nullopt;
    const nlohmann::json& value = entry.at(field);
    const std::string* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    if (text == nullptr || text->empty() || text->size() > limit ||
        !is_utf8(ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()))) {
        bad_field("credentials", "entries need \"" + field + "\" as UTF-8 text of 1 to " +
                                     std::to_string(limit) + " bytes");
    }
    return *text;
}

// Each entry may hold only rp_id, user_name and display_name; rp_id is required and both names are
// optional.
std::vector<PresetCredential> read_credentials(const nlohmann::json& value) {
    if (!value.is_array())
        bad_field("credentials", "must be a list of objects");
    std::vector<PresetCredential> credentials;
    for (const auto& entry : value) {
        if (!entry.is_object())
            bad_field("credentials", "must be a list of objects");
        for (const auto& [field, unused] : entry.items()) {
            if (!KNOWN_CREDENTIAL_FIELDS.contains(field))
                bad_field("credentials", "has an entry with the unknown field \"" + field + "\"");
        }
        auto rp_id = read_name(entry, "rp_id", MAX_RP_ID_BYTES);
        if (!rp_id)
            bad_field("credentials", "entries need \"rp_id\"");
        credentials.push_back({std::move(*rp_id), read_name(entry, "user_name", MAX_NAME_BYTES),
                               read_name(entry, "display_name", MAX_NAME_BYTES)});
    }
    return credentials;
}

}  // namespace

// The defaults are listed in the order of AuthenticatorOptions' fields: no PIN, all retries, the
// default AAGUID, firmware and message size, protocols 2 then 1, credential management on, 25
// credentials, and none preset.
AuthenticatorOptions AuthenticatorOptions::from_json(const nlohmann::json& options) {
    AuthenticatorOptions result{std::nullopt,
                                PinStore::MAX_RETRIES,
                                DEFAULT_AAGUID,
                                DEFAULT_FIRMWARE_VERSION,
                                DEFAULT_MAX_MSG_SIZE,
                                {2, 1},
                                true,
                                DEFAULT_MAX_CREDENTIALS,
                                {}};
    // A null object keeps every default.
    if (options.is_null())
        return result;
    if (!options.is_object())
        throw ValueError("fido2 options must be a JSON object");
    for (const auto& [field, value] : options.items()) {
        if (!KNOWN_FIELDS.contains(field))
            throw ValueError("unknown fido2 option \"" + field + "\"");
        if (field == "pin") {
            result.pin = read_pin(value);
        } else if (field == "pin_retries") {
            // The cast fits, since the value is at most PinStore::MAX_RETRIES.
            result.pin_retries =
                static_cast<std::uint8_t>(whole_number(value, field, 0, PinStore::MAX_RETRIES));
        } else if (field == "aaguid") {
            result.aaguid = read_aaguid(value);
        } else if (field == "firmware_version") {
            // Stored in 64 bits but limited to the 32-bit range.
            result.firmware_version = whole_number(value, field, 0, UINT32_MAX);
        } else if (field == "max_msg_size") {
            result.max_msg_size = whole_number(value, field, MIN_MSG_SIZE, UINT16_MAX);
        } else if (field == "pin_protocols") {
            result.pin_protocols = read_protocols(value);
        } else if (field == "credential_management") {
            if (!value.is_boolean())
                bad_field(field, "must be true or false");
            result.credential_management = value.get<bool>();
        } else if (field == "max_credentials") {
            result.max_credentials = whole_number(value, field, 1, LARGEST_MAX_CREDENTIALS);
        } else {
            // Only "credentials" can reach this branch, since the name was checked against
            // KNOWN_FIELDS.
            result.credentials = read_credentials(value);
        }
    }
    // For example, 26 preset credentials with no max_credentials field fail against the default of
    // 25.
    if (result.credentials.size() > result.max_credentials)
        bad_field("credentials", "must not hold more than \"max_credentials\" entries");
    return result;
}

}  // namespace quillbox::sim::ctap2
