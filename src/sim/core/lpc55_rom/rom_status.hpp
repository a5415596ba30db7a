#pragma once
// The status codes the virtual ROM answers with (its own copy: the host's table is the other
// side of the conversation).

#include <cstdint>

namespace quillbox::sim::rom_status {

inline constexpr std::uint32_t SUCCESS = 0;
inline constexpr std::uint32_t INVALID_ARGUMENT = 4;
inline constexpr std::uint32_t UNKNOWN_COMMAND = 10000;
inline constexpr std::uint32_t ABORT_DATA_PHASE = 10002;
inline constexpr std::uint32_t SECTION_OVERRUN = 10100;
inline constexpr std::uint32_t SIGNATURE = 10101;
inline constexpr std::uint32_t SECTION_LENGTH = 10102;
inline constexpr std::uint32_t EOF_REACHED = 10104;
inline constexpr std::uint32_t CHECKSUM = 10105;
inline constexpr std::uint32_t CRC32_ERROR = 10106;
inline constexpr std::uint32_t LOADER_UNKNOWN_COMMAND = 10107;
inline constexpr std::uint32_t ID_NOT_FOUND = 10108;
inline constexpr std::uint32_t KEY_NOT_FOUND = 10112;
inline constexpr std::uint32_t INVALID_SECTION_MAC_COUNT = 10116;
inline constexpr std::uint32_t BAD_SBKEK = 10118;
inline constexpr std::uint32_t UNKNOWN_PROPERTY = 10300;

}  // namespace quillbox::sim::rom_status
