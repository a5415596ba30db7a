/*
 * Decodes one clear-text boot command from the front of a section buffer. parse checks the tag
 * against EnumCmdTag, hands the 16 header bytes to SbCmdHeader::parse for its checksum, then
 * applies the checks for each kind and fills mem_id, data and raw_size. Callers step by raw_size
 * to reach the next command, and only LOAD reports more than its 16-byte header. The three enum
 * tables are built once, on first call, and shared.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/sb2/commands.hpp"

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

// Packs the device byte (flags bits 8-15) and the group nibble (flags bits 4-7) into one id. For
// example, flags 0x0910 give device 0x09 and group 1, so the id is 0x109.
std::uint32_t memory_id(std::uint16_t flags) {
    std::uint32_t device = (flags >> 8) & 0xFF;
    std::uint32_t group = (flags >> 4) & 0xF;
    return group << 8 | device;
}

}  // namespace

const SpsdkEnum& EnumCmdTag() {
    // Tag 6 has no entry, so parse rejects it as unsupported.
    static const SpsdkEnum table("EnumCmdTag", {{0, "NOP", std::nullopt},
                                                {1, "TAG", std::nullopt},
                                                {2, "LOAD", std::nullopt},
                                                {3, "FILL", std::nullopt},
                                                {4, "JUMP", std::nullopt},
                                                {5, "CALL", std::nullopt},
                                                {7, "ERASE", std::nullopt},
                                                {8, "RESET", std::nullopt},
                                                {9, "MEM_ENABLE", std::nullopt},
                                                {10, "PROG", std::nullopt},
                                                {11, "FW_VERSION_CHECK", std::nullopt},
                                                {12, "WR_KEYSTORE_TO_NV", std::nullopt},
                                                {13, "WR_KEYSTORE_FROM_NV", std::nullopt}});
    return table;
}

const SpsdkEnum& VersionCheckType() {
    static const SpsdkEnum table("VersionCheckType", {{0, "SECURE_VERSION", std::nullopt},
                                                      {1, "NON_SECURE_VERSION", std::nullopt}});
    return table;
}

const SpsdkEnum& ExtMemId() {
    // IFR0 and FUSE share tag 4.
    static const SpsdkEnum table("ExtMemId", {{1, "QSPI", std::nullopt},
                                              {4, "IFR0", std::nullopt},
                                              {4, "FUSE", std::nullopt},
                                              {8, "SEMC-NOR", std::nullopt},
                                              {9, "FLEX-SPI-NOR", std::nullopt},
                                              {10, "SPIFI-NOR", std::nullopt},
                                              {16, "FLASH-EXEC", std::nullopt}});
    return table;
}

std::string SbCommand::label() const {
    return EnumCmdTag().get_label(header.tag);
}

SbCommand SbCommand::parse(ByteView data) {
    // The tag byte is checked before the header. Input shorter than 2 bytes skips this check and
    // fails in SbCmdHeader::parse with "Incorrect size".
    if (data.size() >= 2 && !EnumCmdTag().contains(static_cast<std::int64_t>(data[1])))
        throw SPSDKError(fmt::format("Unsupported command: {}", data[1]));
    SbCommand command;
    command.header = SbCmdHeader::parse(data);
    const auto& header = command.header;
    switch (header.tag) {
        case cmd_tag::LOAD: {
            command.mem_id = memory_id(header.flags);
            // LOAD data is padded to whole 16-byte blocks, and the header's data field holds the
            // CRC-32/MPEG-2 of the padded bytes. A count of 20 gives 32 payload bytes, of which 20
            // are kept in data, and a raw_size of 48.
            std::size_t padded = align(header.count, SecBootBlckSize::BLOCK_SIZE);
            auto payload = slice(data, SbCmdHeader::SIZE, padded);
            if (crc32_mpeg2(payload) != header.data)
                throw SPSDKError("Invalid CRC in the command header");
            // The min keeps the copy inside the payload when the buffer ends before count bytes.
            command.data.assign(
                payload.begin(),
                payload.begin() + std::min<std::size_t>(header.count, payload.size()));
            command.raw_size = SbCmdHeader::SIZE + padded;
            break;
        }
        case cmd_tag::FILL: {
            // A count of 0 is taken as 4 for this check, so only nonzero counts that are not
            // multiples of 4, such as 6, fail.
            std::uint64_t length = header.count == 0 ? 4 : header.count;
            if (length % 4 != 0)
                throw SPSDKError("Length of memory range to fill must be a multiple of 4");
            command.mem_id = memory_id(header.flags);
            break;
        }
        case cmd_tag::ERASE:
        case cmd_tag::MEM_ENABLE:
            command.mem_id = memory_id(header.flags);
            break;
        // PROG and the key-store commands take only the device byte, without the group nibble.
        case cmd_tag::PROG:
            command.mem_id = (header.flags >> 8) & 0xFF;
            break;
        case cmd_tag::FW_VERSION_CHECK:
            // The result is discarded; the call is kept only for the lookup's own checks on the
            // address field.
            VersionCheckType().from_tag(header.address);
            break;
        case cmd_tag::WR_KEYSTORE_TO_NV:
        case cmd_tag::WR_KEYSTORE_FROM_NV:
            command.mem_id = (header.flags >> 8) & 0xFF;
            // The lookup result is discarded, as for the version check above; mem_id keeps the raw
            // device byte.
            ExtMemId().from_tag(command.mem_id);
            break;
        // NOP, TAG, JUMP, CALL and RESET need nothing beyond the header and keep mem_id 0.
        default:
            break;
    }
    return command;
}

}  // namespace quillbox::lpc55
