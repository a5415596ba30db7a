#pragma once
// The status byte that opens every answer of the authenticator, and the failure that carries a
// refusal from deep inside a command handler out to that byte.

#include <cstdint>
#include <exception>

#include "quillbox/errors.hpp"

namespace quillbox::sim::ctap2 {

namespace status {
inline constexpr std::uint8_t OK = 0x00;
inline constexpr std::uint8_t INVALID_COMMAND = ctap_code::INVALID_COMMAND;
inline constexpr std::uint8_t INVALID_PARAMETER = ctap_code::INVALID_PARAMETER;
inline constexpr std::uint8_t INVALID_LENGTH = ctap_code::INVALID_LENGTH;
inline constexpr std::uint8_t CBOR_UNEXPECTED_TYPE = 0x11;
inline constexpr std::uint8_t INVALID_CBOR = 0x12;
inline constexpr std::uint8_t MISSING_PARAMETER = 0x14;
inline constexpr std::uint8_t CREDENTIAL_EXCLUDED = 0x19;
inline constexpr std::uint8_t UNSUPPORTED_ALGORITHM = 0x26;
inline constexpr std::uint8_t OPERATION_DENIED = 0x27;
inline constexpr std::uint8_t KEY_STORE_FULL = 0x28;
inline constexpr std::uint8_t UNSUPPORTED_OPTION = 0x2B;
inline constexpr std::uint8_t INVALID_OPTION = 0x2C;
inline constexpr std::uint8_t NO_CREDENTIALS = 0x2E;
inline constexpr std::uint8_t USER_ACTION_TIMEOUT = 0x2F;
inline constexpr std::uint8_t NOT_ALLOWED = ctap_code::NOT_ALLOWED;
inline constexpr std::uint8_t PIN_INVALID = ctap_code::PIN_INVALID;
inline constexpr std::uint8_t PIN_BLOCKED = ctap_code::PIN_BLOCKED;
inline constexpr std::uint8_t PIN_AUTH_INVALID = ctap_code::PIN_AUTH_INVALID;
inline constexpr std::uint8_t PIN_AUTH_BLOCKED = ctap_code::PIN_AUTH_BLOCKED;
inline constexpr std::uint8_t PIN_NOT_SET = ctap_code::PIN_NOT_SET;
inline constexpr std::uint8_t PIN_REQUIRED = ctap_code::PIN_REQUIRED;
inline constexpr std::uint8_t PIN_POLICY_VIOLATION = ctap_code::PIN_POLICY_VIOLATION;
inline constexpr std::uint8_t INVALID_SUBCOMMAND = 0x3E;
inline constexpr std::uint8_t UNAUTHORIZED_PERMISSION = 0x40;
inline constexpr std::uint8_t OTHER = ctap_code::OTHER;
}  // namespace status

// A command refused with a CTAP2 status. It never leaves the applet: the applet turns it into
// the answer's status byte (a CTAPHID-level refusal is a CtapError instead).
class CommandError : public std::exception {
  public:
    explicit CommandError(std::uint8_t status) : status_(status) {}
    std::uint8_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return "CTAP2 command refused"; }

  private:
    std::uint8_t status_;
};

}  // namespace quillbox::sim::ctap2
