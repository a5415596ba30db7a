#pragma once
// The boot commands inside an SB2.1 boot section, read from their clear text.

#include <cstdint>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/headers.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/spsdk_enum.hpp"

namespace quillbox::lpc55 {

// 0 "NOP", 1 "TAG", 2 "LOAD", 3 "FILL", 4 "JUMP", 5 "CALL", 7 "ERASE", 8 "RESET",
// 9 "MEM_ENABLE", 10 "PROG", 11 "FW_VERSION_CHECK", 12 "WR_KEYSTORE_TO_NV",
// 13 "WR_KEYSTORE_FROM_NV".
const SpsdkEnum& EnumCmdTag();
// 0 "SECURE_VERSION", 1 "NON_SECURE_VERSION".
const SpsdkEnum& VersionCheckType();
// The external memories a key-store command may name.
const SpsdkEnum& ExtMemId();

namespace cmd_tag {
inline constexpr std::uint8_t NOP = 0;
inline constexpr std::uint8_t TAG = 1;
inline constexpr std::uint8_t LOAD = 2;
inline constexpr std::uint8_t FILL = 3;
inline constexpr std::uint8_t JUMP = 4;
inline constexpr std::uint8_t CALL = 5;
inline constexpr std::uint8_t ERASE = 7;
inline constexpr std::uint8_t RESET = 8;
inline constexpr std::uint8_t MEM_ENABLE = 9;
inline constexpr std::uint8_t PROG = 10;
inline constexpr std::uint8_t FW_VERSION_CHECK = 11;
inline constexpr std::uint8_t WR_KEYSTORE_TO_NV = 12;
inline constexpr std::uint8_t WR_KEYSTORE_FROM_NV = 13;
}  // namespace cmd_tag

// One command, whatever its kind: the header's fields keep their meaning per kind (LOAD:
// address, data length, CRC; FILL: address, length, pattern...).
struct SbCommand {
    SbCmdHeader header;
    // The memory a command addresses: group in bits 8-11, device in bits 0-7.
    std::uint32_t mem_id = 0;
    // LOAD: the data behind the header, `count` bytes.
    Bytes data;
    // How many bytes the command takes in the section.
    std::size_t raw_size = SbCmdHeader::SIZE;

    std::uint8_t tag() const noexcept { return header.tag; }
    // "LOAD", "FILL"...
    std::string label() const;

    // Reads the command at the start of `data` (which may hold more); SPSDKError "Unsupported
    // command: {tag}", the header's errors, or the kind's own checks.
    static SbCommand parse(ByteView data);
};

}  // namespace quillbox::lpc55
