#pragma once
// The status codes of the MCU boot protocol and their texts.

#include <cstdint>
#include <string>

#include "quillbox/cantrel/bootloader/lpc55_upload/utils/spsdk_enum.hpp"

namespace quillbox::lpc55 {

// Every code the bootloaders report, grouped by the component that reports it. Code 0 occurs
// twice ("Success" and "TP_SUCCESS"); a look-up by code finds "Success".
const SpsdkEnum& StatusCode();

// "0 (0x0) Success.", "10101 (0x2775) ROM Loader: Signature Error.", and for a code not in the
// table "7 (0x7) Unknown error code (7).".
std::string stringify_status_code(std::uint32_t code);

// The codes the client itself makes use of.
namespace status_code {
inline constexpr std::uint32_t SUCCESS = 0;
inline constexpr std::uint32_t FAIL = 1;
inline constexpr std::uint32_t SEND_OPERATION_CONDITION_ERROR = 1812;
inline constexpr std::uint32_t ABORT_DATA_PHASE = 10002;
inline constexpr std::uint32_t NO_RESPONSE = 10004;
}  // namespace status_code

}  // namespace quillbox::lpc55
