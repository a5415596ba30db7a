#pragma once
// The ISO 7816-4 status words the secrets app answers with, and the refusal that carries one out of
// a command handler.

#include <cstdint>

namespace quillbox::sim::secrets {

namespace sw {
inline constexpr std::uint16_t SUCCESS = 0x9000;
inline constexpr std::uint8_t MORE_DATA_SW1 = 0x61;
inline constexpr std::uint16_t VERIFICATION_FAILED = 0x6300;
inline constexpr std::uint16_t WRONG_LENGTH = 0x6700;
inline constexpr std::uint16_t SECURITY_STATUS_NOT_SATISFIED = 0x6982;
inline constexpr std::uint16_t OPERATION_BLOCKED = 0x6983;
inline constexpr std::uint16_t CONDITIONS_OF_USE_NOT_SATISFIED = 0x6985;
inline constexpr std::uint16_t INCORRECT_DATA = 0x6A80;
inline constexpr std::uint16_t FUNCTION_NOT_SUPPORTED = 0x6A81;
inline constexpr std::uint16_t NOT_FOUND = 0x6A82;
inline constexpr std::uint16_t NOT_ENOUGH_MEMORY = 0x6A84;
inline constexpr std::uint16_t INCORRECT_P1_P2 = 0x6A86;
inline constexpr std::uint16_t KEY_REFERENCE_NOT_FOUND = 0x6A88;
inline constexpr std::uint16_t INSTRUCTION_NOT_SUPPORTED = 0x6D00;
inline constexpr std::uint16_t CLASS_NOT_SUPPORTED = 0x6E00;
}  // namespace sw

// Thrown by a command handler to end the command with a status word and no data. The dispatcher
// turns it into the answer; it never leaves the applet.
struct Refusal {
    std::uint16_t status;
};

}  // namespace quillbox::sim::secrets
