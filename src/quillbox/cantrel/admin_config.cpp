/*
 * Maps the one-byte answers of configuration and factory-reset commands to names and texts, and
 * throws errors that keep the raw byte. It also names and parses configuration field types and
 * validates values typed by a user. The firmware field list comes in two entries built in here.
 */
#include "quillbox/cantrel/admin_config.hpp"

#include <charconv>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::cantrel {

std::optional<std::string_view> member_name(ConfigStatus status) {
    switch (status) {
        case ConfigStatus::SUCCESS:
            return "SUCCESS";
        case ConfigStatus::READ_FAILED:
            return "READ_FAILED";
        case ConfigStatus::WRITE_FAILED:
            return "WRITE_FAILED";
        case ConfigStatus::DESERIALIZATION_FAILED:
            return "DESERIALIZATION_FAILED";
        case ConfigStatus::SERIALIZATION_FAILED:
            return "SERIALIZATION_FAILED";
        case ConfigStatus::INVALID_KEY:
            return "INVALID_KEY";
        case ConfigStatus::INVALID_VALUE:
            return "INVALID_VALUE";
        case ConfigStatus::DATA_TOO_LONG:
            return "DATA_TOO_LONG";
    }
    // A byte outside the enum can still be cast to ConfigStatus; no case matches it, so the switch
    // falls through to here.
    return std::nullopt;
}

void check_config_status(std::uint8_t value, std::string_view context) {
    if (value == static_cast<std::uint8_t>(ConfigStatus::SUCCESS))
        return;
    if (auto member = member_name(static_cast<ConfigStatus>(value)))
        throw ConfigStatusError(value, fmt::format("{}: ConfigStatus.{}", context, *member));
    throw ConfigStatusError(value, fmt::format("{}: unknown error {:x}", context, value));
}

std::optional<std::string_view> failure_text(FactoryResetStatus status) {
    switch (status) {
        case FactoryResetStatus::SUCCESS:
            return std::nullopt;
        case FactoryResetStatus::NOT_CONFIRMED:
            return "Operation was not confirmed with touch";
        case FactoryResetStatus::APP_NOT_ALLOWED:
            return "The application does not support factory reset through quillcli";
        case FactoryResetStatus::APP_FAILED_PARSE:
            return "The application name must be utf-8";
    }
    return std::nullopt;
}

void check_factory_reset_status(std::uint8_t value, std::string_view context) {
    if (value == static_cast<std::uint8_t>(FactoryResetStatus::SUCCESS))
        return;
    if (auto text = failure_text(static_cast<FactoryResetStatus>(value)))
        throw FactoryResetError(value, fmt::format("{}: {}", context, *text));
    // An unknown reset status drops the context: status 9 gives "Unknown error 9".
    throw FactoryResetError(value, fmt::format("Unknown error {:x}", value));
}

std::string_view to_string(ConfigFieldType type) {
    // Every value that is not U8 is named "Bool".
    return type == ConfigFieldType::U8 ? "u8" : "Bool";
}

ConfigFieldType config_field_type_from_number(std::uint64_t number) {
    // Only the number 1 means U8; 0 and every unknown number give BOOL.
    return number == static_cast<std::uint8_t>(ConfigFieldType::U8) ? ConfigFieldType::U8
                                                                    : ConfigFieldType::BOOL;
}

bool is_valid_value(ConfigFieldType type, std::string_view value) {
    if (type == ConfigFieldType::BOOL)
        return value == "true" || value == "false";
    // Capping the length at three digits keeps from_chars away from long digit runs. "256" still
    // passes this check and is rejected below.
    if (value.empty() || value.size() > 3)
        return false;
    unsigned number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole text must be consumed, so "12a" fails. from_chars takes no sign or spaces, so "+1"
    // and " 1" fail, while "007" is accepted as 7.
    return error == std::errc() && end == value.data() + value.size() && number <= 255;
}

const std::vector<ConfigField>& builtin_config_fields() {
    // Built once on first use. Field order is name, touch confirmation, reboot, destructive, type.
    static const std::vector<ConfigField> fields = {
        {"fido.disable_skip_up_timeout", false, false, false, ConfigFieldType::BOOL},
        {"pgpcell.use_se050_backend", true, true, true, ConfigFieldType::BOOL},
    };
    return fields;
}

}  // namespace quillbox::cantrel
