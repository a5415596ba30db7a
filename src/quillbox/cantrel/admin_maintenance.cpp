// The admin app's maintenance commands and the CBOR they exchange.
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <cbor.h>
#include <fmt/format.h>

#include "quillbox/cantrel/admin_app.hpp"
#include "quillbox/cantrel/device.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/util/cbor_bounds.hpp"

namespace quillbox::cantrel {

namespace {

// Lets a CborItem drop its libcbor reference with cbor_decref, so a decoded or built tree is
// released on every return and every throw.
struct CborRelease {
    void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using CborItem = std::unique_ptr<cbor_item_t, CborRelease>;

struct FreeBuffer {
    void operator()(unsigned char* buffer) const { std::free(buffer); }
};

// Every malformed shape in the field list, at any depth, throws ValueError with this one message.
const char* const FIELD_LIST_ERROR = "Malformed configuration field list from the device";

// Only definite strings have one contiguous handle. The returned view points into the item, so it
// is valid only while the loaded tree lives.
std::string_view text_of(const cbor_item_t* item) {
    if (!cbor_isa_string(item) || !cbor_string_is_definite(item))
        throw ValueError(FIELD_LIST_ERROR);
    return {reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item)};
}

bool bool_of(const cbor_item_t* item) {
    if (!cbor_is_bool(item))
        throw ValueError(FIELD_LIST_ERROR);
    return cbor_get_bool(item);
}

// Reads one field map. Keys must be text and unknown keys are skipped. A repeated key keeps its
// later value, and all five of n, c, r, d and t must be present or the field is rejected.
ConfigField parse_field(const cbor_item_t* item) {
    if (!cbor_isa_map(item) || !cbor_map_is_definite(item))
        throw ValueError(FIELD_LIST_ERROR);
    std::optional<std::string> name;
    std::optional<bool> touch, reboot, destructive;
    std::optional<ConfigFieldType> type;
    const cbor_pair* pairs = cbor_map_handle(item);
    for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
        auto key = text_of(pairs[i].key);
        const cbor_item_t* value = pairs[i].value;
        if (key == "n") {
            name = std::string(text_of(value));
        } else if (key == "c") {
            touch = bool_of(value);
        } else if (key == "r") {
            reboot = bool_of(value);
        } else if (key == "d") {
            destructive = bool_of(value);
        } else if (key == "t") {
            if (cbor_isa_uint(value)) {
                type = config_field_type_from_number(cbor_get_int(value));
            } else if (cbor_isa_negint(value)) {
                type = ConfigFieldType::BOOL;
            } else {
                throw ValueError(FIELD_LIST_ERROR);
            }
        }
    }
    if (!name || !touch || !reboot || !destructive || !type)
        throw ValueError(FIELD_LIST_ERROR);
    return ConfigField{*name, *touch, *reboot, *destructive, *type};
}

}  // namespace

// Decodes a CBOR array of field maps into fields in array order; an empty array gives an empty
// list.
std::vector<ConfigField> parse_config_fields(ByteView cbor) {
    // A falsy result from util::cbor_item_size rejects the input before libcbor loads it.
    if (!util::cbor_item_size(cbor))
        throw ValueError(FIELD_LIST_ERROR);
    cbor_load_result result{};
    CborItem root(cbor_load(cbor.data(), cbor.size(), &result));
    // cbor_load returns null or sets an error code on bad input, and either one rejects the list.
    if (!root || result.error.code != CBOR_ERR_NONE)
        throw ValueError(FIELD_LIST_ERROR);
    if (!cbor_isa_array(root.get()) || !cbor_array_is_definite(root.get()))
        throw ValueError(FIELD_LIST_ERROR);
    std::vector<ConfigField> fields;
    cbor_item_t** items = cbor_array_handle(root.get());
    // One failing field aborts the whole list, and root still releases the tree as the exception
    // leaves.
    for (std::size_t i = 0; i < cbor_array_size(root.get()); ++i)
        fields.push_back(parse_field(items[i]));
    return fields;
}

// Builds the definite two-entry map {"key": key, "value": value} and returns its serialized bytes.
// Text that is not UTF-8 is refused before anything is built.
Bytes encode_config_entry(std::string_view key, std::string_view value) {
    if (!is_utf8(to_bytes(key)) || !is_utf8(to_bytes(value)))
        throw ValueError("Configuration keys and values must be UTF-8 text");
    CborItem map(cbor_new_definite_map(2));
    if (!map)
        throw std::bad_alloc();
    auto add = [&](std::string_view k, std::string_view v) {
        CborItem key_item(cbor_build_stringn(k.data(), k.size()));
        CborItem value_item(cbor_build_stringn(v.data(), v.size()));
        // cbor_map_add takes its own references, so the local handles drop theirs when each call
        // ends while the map keeps the strings.
        if (!key_item || !value_item ||
            !cbor_map_add(map.get(), {key_item.get(), value_item.get()}))
            throw std::bad_alloc();
    };
    add("key", key);
    add("value", value);
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t length = cbor_serialize_alloc(map.get(), &buffer, &capacity);
    // Taken over before the length check, so the buffer is freed even when serialisation fails and
    // bad_alloc is thrown.
    std::unique_ptr<unsigned char, FreeBuffer> owned(buffer);
    if (length == 0)
        throw std::bad_alloc();
    return Bytes(buffer, buffer + length);
}

bool AdminApp::is_locked() {
    Bytes answer = require(call(AdminCommand::LOCKED, 1), AdminCommand::LOCKED);
    // Only a first byte of exactly 1 counts as locked; any other value reads as unlocked.
    return answer[0] == 1;
}

Bytes AdminApp::rng() {
    return require(call(AdminCommand::RNG, RNG_LEN), AdminCommand::RNG);
}

std::optional<Bytes> AdminApp::se050_tests() {
    return call(AdminCommand::TEST_SE050);
}

bool AdminApp::has_config(std::string_view key) {
    auto answer = call(AdminCommand::GET_CONFIG, std::nullopt, to_bytes(key));
    // Never throws on a device refusal: no answer, an empty answer or any status other than
    // SUCCESS gives false.
    return answer && !answer->empty() &&
           (*answer)[0] == static_cast<std::uint8_t>(ConfigStatus::SUCCESS);
}

std::string AdminApp::get_config(std::string_view key) {
    auto answer = call(AdminCommand::GET_CONFIG, std::nullopt, to_bytes(key));
    if (!answer || answer->empty())
        throw ValueError("The device returned an empty response");
    check_config_status((*answer)[0], "Failed to get config value");
    // The status byte is dropped and the rest is the value, so SUCCESS followed by the bytes 6F 6E
    // yields "on".
    ByteView value = ByteView(*answer).subspan(1);
    if (!is_utf8(value))
        throw ValueError("The device returned a configuration value that is not UTF-8");
    return quillbox::to_string(value);
}

void AdminApp::set_config(std::string_view key, std::string_view value) {
    // The entry is encoded before the call, so a non-UTF-8 key or value throws without reaching
    // the device.
    Bytes answer = require(call(AdminCommand::SET_CONFIG, 1, encode_config_entry(key, value)),
                           AdminCommand::SET_CONFIG);
    check_config_status(answer[0], "Failed to set config value");
}

std::vector<ConfigField> AdminApp::list_available_fields() {
    auto answer = call(AdminCommand::LIST_AVAILABLE_FIELDS);
    // No answer or an empty one falls back to the built-in field list instead of failing.
    if (!answer || answer->empty())
        return builtin_config_fields();
    return parse_config_fields(*answer);
}

bool AdminApp::factory_reset() {
    std::optional<Bytes> answer;
    try {
        answer = call(AdminCommand::FACTORY_RESET, 1);
    } catch (const IoError& e) {
        // The key restarts after a reset and drops off the bus before it answers.
        if (e.error_number() != EIO)
            throw;
        // Only EIO counts as the expected disconnect and reports success; any other IoError is
        // rethrown.
        device_.logger().debug("ignoring OSError after reboot");
        return true;
    }
    if (answer)
        check_factory_reset_status((*answer)[0], "Failed to factory reset the device");
    // False when the call produced no answer; a status byte is checked only when there is one.
    return answer.has_value();
}

bool AdminApp::factory_reset_app(std::string_view application) {
    // Any byte above 0x7F rejects the name, so only ASCII passes; an empty name is not refused
    // here.
    for (char c : application) {
        if (static_cast<unsigned char>(c) > 0x7F)
            throw ValueError("The application name must be ASCII text");
    }
    auto answer = call(AdminCommand::FACTORY_RESET_APP, 1, to_bytes(application));
    if (answer)
        check_factory_reset_status((*answer)[0], "Failed to factory reset the application");
    return answer.has_value();
}

}  // namespace quillbox::cantrel
