/*
 * Answers the admin commands of a simulated key: the first request byte picks the command and the
 * rest is its data. `known` hides commands the key description or model lacks, then `run` sends
 * each to a handler. Restarts, app resets and the firmware version come from the `AdminHost`,
 * touches from the `KeyContext`, and configuration lives in a `ConfigStore` with CBOR help from
 * config_cbor. Protocol refusals are thrown as `CtapError`; configuration and factory reset
 * results are returned as single status bytes.
 */
#include "sim/core/admin/admin_applet.hpp"

#include <openssl/rand.h>

#include "quillbox/cantrel/admin_types.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/admin/config_cbor.hpp"

namespace quillbox::sim {

namespace {

using cantrel::AdminCommand;

// The enum's underlying value is the command byte on the wire.
constexpr std::uint8_t number(AdminCommand command) {
    return static_cast<std::uint8_t>(command);
}

// The data byte with which a client asks VERSION for the text form.
constexpr std::uint8_t VERSION_AS_TEXT = 0x01;

// `RAND_bytes` returns 1 on success; any other result turns into a CTAP OTHER error rather than an
// answer with unfilled bytes.
Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw CtapError(ctap_code::OTHER);
    return out;
}

// Major from bit 22 up, minor from bit 6, patch in the low bits: 1.8.2 gives 1<<22 | 8<<6 | 2 =
// 4194304 + 512 + 2 = 4194818.
std::uint32_t packed(const Version& version) {
    return version.major() << 22 | version.minor() << 6 | version.patch();
}

std::string version_text(const Version& version) {
    auto text = version.to_string();  // "v1.8.2-rc.1"; the firmware sends it without the v
    return text.substr(1);
}

}  // namespace

AdminApplet::AdminApplet(const KeyDescription& description, AdminHost& host)
    : description_(description), host_(host), config_(description.config) {}

// These six are the commands that also have CTAPHID command numbers of their own.
bool AdminApplet::is_legacy_command(std::uint8_t command) {
    for (auto legacy : {AdminCommand::UPDATE, AdminCommand::REBOOT, AdminCommand::RNG,
                        AdminCommand::VERSION, AdminCommand::UUID, AdminCommand::LOCKED})
        if (command == number(legacy))
            return true;
    return false;
}

// An empty request is refused before `request[0]` is read; {command, 0x01} reaches `run` with the
// data {0x01}.
Bytes AdminApplet::handle(const Bytes& request, KeyContext& context) {
    if (request.empty())
        throw CtapError(ctap_code::INVALID_LENGTH);
    return run(request[0], ByteView(request).subspan(1), context);
}

// The description's list of unknown commands is checked first, so it hides even commands the
// profile or model would allow.
bool AdminApplet::known(std::uint8_t command) const {
    if (description_.unknown_admin_commands.contains(command))
        return false;
    if (command == number(AdminCommand::STATUS))
        return description_.profile != FirmwareProfile::NoStatus;
    // The secure element sits on the Quillbox 3 only.
    if (command == number(AdminCommand::TEST_SE050))
        return description_.model == Model::QB3;
    return true;
}

// `known` lets through any byte not ruled out, so a byte matching no enumerator passes it and ends
// at the throw after the switch.
Bytes AdminApplet::run(std::uint8_t command, ByteView data, KeyContext& context) {
    if (!known(command))
        throw CtapError(ctap_code::INVALID_COMMAND);
    switch (static_cast<AdminCommand>(command)) {
        case AdminCommand::UPDATE:
            // Without a touch the firmware answers with this code; clients read it as a time-out.
            if (!context.wait_for_touch())
                throw CtapError(ctap_code::INVALID_LENGTH);
            // The answer is empty; the host restarts the key once this command returns.
            host_.restart_after_command(AdminHost::Restart::Bootloader);
            return {};
        case AdminCommand::REBOOT:
            host_.restart_after_command(AdminHost::Restart::Firmware);
            return {};
        case AdminCommand::RNG:
            return random_bytes(RNG_LENGTH);
        case AdminCommand::VERSION:
            return version(data);
        case AdminCommand::UUID: {
            // The UUID answer is empty unless the description both claims a UUID and holds one.
            if (!description_.has_uuid || !description_.uuid)
                return {};
            const auto& bytes = description_.uuid->bytes();
            return Bytes(bytes.begin(), bytes.end());
        }
        case AdminCommand::LOCKED:
            return Bytes{static_cast<std::uint8_t>(description_.locked ? 1 : 0)};
        case AdminCommand::STATUS:
            return status();
        case AdminCommand::TEST_SE050:
            return se050_test();
        case AdminCommand::GET_CONFIG:
            return get_config(data);
        case AdminCommand::SET_CONFIG:
            return set_config(data, context);
        case AdminCommand::FACTORY_RESET:
            return reset_the_whole_key(context);
        case AdminCommand::FACTORY_RESET_APP:
            return factory_reset_app(data, context);
        case AdminCommand::LIST_AVAILABLE_FIELDS:
            return encode_config_fields(ConfigStore::fields());
    }
    throw CtapError(ctap_code::INVALID_COMMAND);
}

// The full answer is 5 bytes: init status, IFS block count, EFS block count as big-endian 16 bits,
// then the variant byte, where a reported variant replaces the model's own. The short profiles cut
// it to the first 1 or 4 bytes. NoStatus never gets here, because `known` refuses STATUS for it.
Bytes AdminApplet::status() const {
    Bytes answer{description_.init_status, description_.ifs_blocks};
    append_be16(answer, description_.efs_blocks);
    answer.push_back(
        description_.reported_variant.value_or(static_cast<std::uint8_t>(description_.variant)));
    switch (description_.profile) {
        case FirmwareProfile::ShortStatus1:
            answer.resize(1);
            break;
        case FirmwareProfile::ShortStatus4:
            answer.resize(4);
            break;
        case FirmwareProfile::Current:
        case FirmwareProfile::NoStatus:
            break;
    }
    return answer;
}

// Text is sent only when the key uses the text format and the data is exactly the single byte
// 0x01; empty data or any other data gets the 4-byte big-endian packed number.
Bytes AdminApplet::version(ByteView data) const {
    bool text_asked = data.size() == 1 && data[0] == VERSION_AS_TEXT;
    const auto firmware = host_.firmware_version();
    if (description_.version_format == VersionFormat::Text && text_asked)
        return to_bytes(version_text(firmware));
    Bytes answer;
    append_be32(answer, packed(firmware));
    return answer;
}

// The answer is a status byte, followed by the value's bytes only on success.
Bytes AdminApplet::get_config(ByteView data) const {
    if (!is_utf8(data))
        return Bytes{config_status::DESERIALIZATION_FAILED};
    auto value = config_.get(quillbox::to_string(data));
    if (!value)
        return Bytes{config_status::INVALID_KEY};
    Bytes answer{config_status::SUCCESS};
    answer.insert(answer.end(), value->begin(), value->end());
    return answer;
}

// Checks in order: CBOR shape, field name, value, then the touch when the field needs one, so a
// bad request is refused before the user is asked. The final answer is the single status byte from
// `config_.set`.
Bytes AdminApplet::set_config(ByteView data, KeyContext& context) {
    auto assignment = decode_config_assignment(data);
    if (!assignment)
        return Bytes{config_status::DESERIALIZATION_FAILED};
    const auto& [name, value] = *assignment;
    auto field = ConfigStore::find_field(name);
    if (!field)
        return Bytes{config_status::INVALID_KEY};
    if (!ConfigStore::valid_value(*field, value))
        return Bytes{config_status::INVALID_VALUE};
    // A change the user did not confirm is not written.
    if (field->requires_touch_confirmation && !context.wait_for_touch())
        return Bytes{config_status::WRITE_FAILED};
    return Bytes{config_.set(name, value)};
}

// Without a touch nothing is reset. Otherwise the configuration returns to its defaults, the host
// resets every app and the key restarts, with an empty answer.
Bytes AdminApplet::reset_the_whole_key(KeyContext& context) {
    if (!context.wait_for_touch())
        return Bytes{factory_reset_status::NOT_CONFIRMED};
    config_.reset();
    host_.reset_all_apps();
    host_.restart_after_command(AdminHost::Restart::Firmware);
    return {};
}

// The name and permission are checked before the touch, so an app that may not be reset is refused
// without prompting.
Bytes AdminApplet::factory_reset_app(ByteView data, KeyContext& context) {
    if (!is_utf8(data))
        return Bytes{factory_reset_status::APP_FAILED_PARSE};
    auto name = quillbox::to_string(data);
    if (!host_.app_resettable(name))
        return Bytes{factory_reset_status::APP_NOT_ALLOWED};
    if (!context.wait_for_touch())
        return Bytes{factory_reset_status::NOT_CONFIRMED};
    host_.reset_app(name);
    return Bytes{factory_reset_status::SUCCESS};
}

// The answer is 7 fixed bytes plus 16 random ones, 23 bytes in all.
Bytes AdminApplet::se050_test() const {
    // Applet version 7.2.0, then the outcome of each self-test (0 = passed), then a sample of
    // the element's random generator.
    Bytes answer{0x07, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto sample = random_bytes(16);
    answer.insert(answer.end(), sample.begin(), sample.end());
    return answer;
}

}  // namespace quillbox::sim
