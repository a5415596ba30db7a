#pragma once
// Vocabulary of the admin app's maintenance commands: configuration status, reset status and the
// configuration fields a key offers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/errors.hpp"

namespace quillbox::cantrel {

// Length of the random bytes answered by the RNG command.
inline constexpr std::size_t RNG_LEN = 57;

// First byte of a configuration answer.
enum class ConfigStatus : std::uint8_t {
    SUCCESS = 0,
    READ_FAILED = 1,
    WRITE_FAILED = 2,
    DESERIALIZATION_FAILED = 3,
    SERIALIZATION_FAILED = 4,
    INVALID_KEY = 5,
    INVALID_VALUE = 6,
    DATA_TOO_LONG = 7,
};

// The member name ("INVALID_KEY"), or absent for a value without a member.
std::optional<std::string_view> member_name(ConfigStatus status);

// A configuration request the key refused, with the status it answered (so that a caller can say
// in its own words what went wrong).
class ConfigStatusError : public CantrelException {
  public:
    ConfigStatusError(std::uint8_t status, std::string message)
        : CantrelException(std::move(message)), status_(status) {}
    std::uint8_t status() const noexcept { return status_; }

  private:
    std::uint8_t status_;
};

// Throws ConfigStatusError "{context}: ConfigStatus.{member}" for a failure status, or
// "{context}: unknown error {value:x}" for a value without a member.
void check_config_status(std::uint8_t value, std::string_view context);

// The one-byte answer of a factory reset.
enum class FactoryResetStatus : std::uint8_t {
    SUCCESS = 0,
    NOT_CONFIRMED = 1,
    APP_NOT_ALLOWED = 2,
    APP_FAILED_PARSE = 3,
};

// The failure text of a known reset status ("Operation was not confirmed with touch"), or absent
// for SUCCESS and for values without a member.
std::optional<std::string_view> failure_text(FactoryResetStatus status);

// A factory reset the key refused, with the status it answered.
class FactoryResetError : public CantrelException {
  public:
    FactoryResetError(std::uint8_t status, std::string message)
        : CantrelException(std::move(message)), status_(status) {}
    std::uint8_t status() const noexcept { return status_; }

  private:
    std::uint8_t status_;
};

// Throws FactoryResetError "{context}: {failure text}" for a known failure, or "Unknown error
// {value:x}" (without the context) for a value without a member.
void check_factory_reset_status(std::uint8_t value, std::string_view context);

enum class ConfigFieldType : std::uint8_t { BOOL = 0, U8 = 1 };

// "Bool", "u8".
std::string_view to_string(ConfigFieldType type);
// The type of a field-list entry; a number without a member counts as BOOL.
ConfigFieldType config_field_type_from_number(std::uint64_t number);
// BOOL: "true" or "false"; U8: a decimal whole number from 0 to 255.
bool is_valid_value(ConfigFieldType type, std::string_view value);

struct ConfigField {
    std::string name;
    bool requires_touch_confirmation = false;
    bool requires_reboot = false;
    bool destructive = false;
    ConfigFieldType ty = ConfigFieldType::BOOL;

    friend bool operator==(const ConfigField&, const ConfigField&) = default;
};

// The fields of firmware that cannot list its own.
const std::vector<ConfigField>& builtin_config_fields();

}  // namespace quillbox::cantrel
