/*
 * Frames MCU boot protocol packets in both directions. CmdPacket lays out an outgoing command as a
 * four-byte header (tag, flags, a zero byte, parameter count) followed by little-endian 32-bit
 * parameters, with any data folded in as further parameters. parse_cmd_response reads an incoming
 * packet into one CmdResponse: the header, a status word, then fields chosen by the response tag,
 * with kind telling which fields hold meaning; to_string then renders by kind. The tag tables are
 * built once on first call and name numbers in text.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/commands.hpp"

#include <fmt/format.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/mboot/error_codes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

// Reports the length of the whole packet, not the field that ran short; noreturn lets callers use
// it in place of a return.
[[noreturn]] void bad_packet(std::size_t length) {
    throw McuBootError(
        fmt::format("Invalid format of RX packet (data length is {} bytes)", length));
}

std::vector<std::uint32_t> words(ByteView data, std::size_t first, std::size_t count,
                                 std::size_t packet_length) {
    // The whole range is checked before any read: first 1 and count 2 need 12 bytes, as word 0 is
    // counted too.
    if (data.size() < (first + count) * 4)
        bad_packet(packet_length);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(read_le32(data.subspan((first + i) * 4)));
    return out;
}

}  // namespace

const SpsdkEnum& CommandTag() {
    // Command numbers with a name and a text; to_string falls back to hex for numbers absent here.
    static const SpsdkEnum table(
        "CommandTag", {{0x00, "NoCommand", "No Command"},
                       {0x01, "FlashEraseAll", "Erase Complete Flash"},
                       {0x02, "FlashEraseRegion", "Erase Flash Region"},
                       {0x03, "ReadMemory", "Read Memory"},
                       {0x04, "WriteMemory", "Write Memory"},
                       {0x05, "FillMemory", "Fill Memory"},
                       {0x06, "FlashSecurityDisable", "Disable Flash Security"},
                       {0x07, "GetProperty", "Get Property"},
                       {0x08, "ReceiveSBFile", "Receive SB File"},
                       {0x09, "Execute", "Execute"},
                       {0x0A, "Call", "Call"},
                       {0x0B, "Reset", "Reset MCU"},
                       {0x0C, "SetProperty", "Set Property"},
                       {0x0D, "FlashEraseAllUnsecure", "Erase Complete Flash and Unlock"},
                       {0x0E, "FlashProgramOnce", "Flash Program Once"},
                       {0x0F, "FlashReadOnce", "Flash Read Once"},
                       {0x10, "FlashReadResource", "Flash Read Resource"},
                       {0x11, "ConfigureMemory", "Configure Quad-SPI Memory"},
                       {0x12, "ReliableUpdate", "Reliable Update"},
                       {0x13, "GenerateKeyBlob", "Generate Key Blob"},
                       {0x14, "ProgramFuse", "Program Fuse"},
                       {0x15, "KeyProvisioning", "Key Provisioning"},
                       {0x16, "TrustProvisioning", "Trust Provisioning"},
                       {0x17, "ReadFuse", "Read Fuse"},
                       {0x18, "UpdateLifeCycle", "Update Life Cycle"},
                       {0x19, "EleMessage", "Send EdgeLock Enclave Message"},
                       {0xC1, "ConfigureI2c", "Configure I2C"},
                       {0xC2, "ConfigureSpi", "Configure SPI"},
                       {0xC3, "ConfigureCan", "Configure CAN"}});
    return table;
}

const SpsdkEnum& ResponseTag() {
    // Response tags, used to name header.tag when a response is printed.
    static const SpsdkEnum table(
        "ResponseTag", {{0xA0, "GenericResponse", "Generic Response"},
                        {0xA3, "ReadMemoryResponse", "Read Memory Response"},
                        {0xA7, "GetPropertyResponse", "Get Property Response"},
                        {0xAF, "FlashReadOnceResponse", "Flash Read Once Response"},
                        {0xB0, "FlashReadResourceResponse", "Flash Read Resource Response"},
                        {0xB3, "CreateKeyBlobResponse", "Create Key Blob Response"},
                        {0xB5, "KeyProvisioningResponse", "Key Provisioning Response"},
                        {0xB6, "TrustProvisioningResponse", "Trust Provisioning Response"}});
    return table;
}

const SpsdkEnum& PropertyTag() {
    // Property numbers run 0 to 31 without gaps, with 255 as a separate last entry.
    static const SpsdkEnum table("PropertyTag",
                                 {{0, "ListProperties", "List Properties"},
                                  {1, "CurrentVersion", "Current Version"},
                                  {2, "AvailablePeripherals", "Available Peripherals"},
                                  {3, "FlashStartAddress", "Flash Start Address"},
                                  {4, "FlashSize", "Flash Size"},
                                  {5, "FlashSectorSize", "Flash Sector Size"},
                                  {6, "FlashBlockCount", "Flash Block Count"},
                                  {7, "AvailableCommands", "Available Commands"},
                                  {8, "CrcCheckStatus", "CRC Check Status"},
                                  {9, "LastError", "Last Error Value"},
                                  {10, "VerifyWrites", "Verify Writes"},
                                  {11, "MaxPacketSize", "Max Packet Size"},
                                  {12, "ReservedRegions", "Reserved Regions"},
                                  {13, "ValidateRegions", "Validate Regions"},
                                  {14, "RamStartAddress", "RAM Start Address"},
                                  {15, "RamSize", "RAM Size"},
                                  {16, "SystemDeviceIdent", "System Device Identification"},
                                  {17, "FlashSecurityState", "Security State"},
                                  {18, "UniqueDeviceIdent", "Unique Device Identification"},
                                  {19, "FlashFacSupport", "Flash Fac. Support"},
                                  {20, "FlashAccessSegmentSize", "Flash Access Segment Size"},
                                  {21, "FlashAccessSegmentCount", "Flash Access Segment Count"},
                                  {22, "FlashReadMargin", "Flash Read Margin"},
                                  {23, "QspiInitStatus", "QuadSPI Initialization Status"},
                                  {24, "TargetVersion", "Target Version"},
                                  {25, "ExternalMemoryAttributes", "External Memory Attributes"},
                                  {26, "ReliableUpdateStatus", "Reliable Update Status"},
                                  {27, "FlashPageSize", "Flash Page Size"},
                                  {28, "IrqNotifierPin", "Irq Notifier Pin"},
                                  {29, "PfrKeystoreUpdateOpt", "PFR Keystore Update Opt"},
                                  {30, "ByteWriteTimeoutMs", "Byte Write Timeout in ms"},
                                  {31, "FuseLockedStatus", "Fuse Locked Status"},
                                  {255, "Unknown", "Unknown property"}});
    return table;
}

const SpsdkEnum& CommandFlag() {
    static const SpsdkEnum table("CommandFlag",
                                 {{0, "NoFlags", std::nullopt}, {1, "DataPhase", std::nullopt}});
    return table;
}

std::string status_label(std::uint32_t status) {
    // Statuses missing from the StatusCode table print as their raw value, e.g.
    // Unknown[0x0000ABCD] for 0xABCD.
    if (const auto* member = StatusCode().find(status))
        return member->label;
    return fmt::format("Unknown[0x{:08X}]", status);
}

CmdPacket::CmdPacket(std::uint8_t tag, std::uint8_t flags, std::vector<std::uint32_t> params)
    : tag_(tag), flags_(flags), params_(std::move(params)) {}

CmdPacket::CmdPacket(std::uint8_t tag, std::uint8_t flags, std::vector<std::uint32_t> params,
                     ByteView data)
    : CmdPacket(tag, flags, std::move(params)) {
    // Data is zero-padded to a multiple of 4 and appended after the given parameters as
    // little-endian words: bytes 01 02 03 04 05 become 0x04030201 and 0x00000005.
    Bytes padded(data.begin(), data.end());
    padded.resize(static_cast<std::size_t>(align(padded.size(), 4)), 0);
    for (std::size_t i = 0; i < padded.size(); i += 4)
        params_.push_back(read_le32(ByteView(padded).subspan(i)));
}

Bytes CmdPacket::to_bytes(bool padding) const {
    // The header is tag, flags, a zero byte and the parameter count cast to one byte; each
    // parameter then adds four little-endian bytes, so two parameters make 12 bytes.
    Bytes out{tag_, flags_, 0, static_cast<std::uint8_t>(params_.size())};
    for (auto param : params_)
        append_le32(out, param);
    // Padding only lengthens a short packet with zeros and never cuts a longer one.
    if (padding && out.size() < PADDED_SIZE)
        out.resize(PADDED_SIZE, 0);
    return out;
}

std::string CmdPacket::to_string() const {
    // A tag absent from CommandTag prints as two hex digits, e.g. 0xC5.
    std::string label = CommandTag().contains(static_cast<std::int64_t>(tag_))
                            ? CommandTag().get_label(tag_)
                            : fmt::format("0x{:02X}", tag_);
    std::string text = fmt::format("Tag={}, Flags=0x{:02X}", label, flags_);
    // Every parameter, data words included, prints in order as P[i].
    for (std::size_t i = 0; i < params_.size(); ++i)
        text += fmt::format(", P[{}]=0x{:08X}", i, params_[i]);
    return text;
}

std::string CmdResponse::to_string() const {
    // The label is worked out for every kind, though the Plain case prints the raw tag instead.
    std::string label = ResponseTag().contains(static_cast<std::int64_t>(header.tag))
                            ? ResponseTag().get_label(header.tag)
                            : fmt::format("0x{:02X}", header.tag);
    switch (kind) {
        // Plain shows the bytes after the header, status word included, as hex.
        case Kind::Plain:
            return fmt::format("Tag=0x{:02X}, Flags=0x{:02X} [{}]", header.tag, header.flags,
                               hex_pairs(raw_data));
        case Kind::Generic: {
            // cmd_tag, the second word of the packet, prints by its CommandTag label or as Unknown
            // with its hex.
            const auto* command = CommandTag().find(cmd_tag);
            return fmt::format(
                "Tag={}, Status={}, Cmd={}", label, status_label(status),
                command ? command->label : fmt::format("Unknown[0x{:02X}]", cmd_tag));
        }
        case Kind::GetProperty: {
            std::string text = fmt::format("Tag={}, Status={}", label, status_label(status));
            for (std::size_t i = 0; i < values.size(); ++i)
                text += fmt::format(", v{}=0x{:08X}", i, values[i]);
            return text;
        }
        case Kind::TrustProvisioning:
            return fmt::format("Tag={}, Status={}", label, status_label(status));
        // Every kind not listed above prints its length field.
        default:
            return fmt::format("Tag={}, Status={}, Length={}", label, status_label(status), length);
    }
}

CmdResponse CmdResponse::no_response(std::uint8_t command_tag) {
    // Built without any packet: header.tag holds the command's tag rather than a response tag, and
    // raw_data holds the NO_RESPONSE status as one little-endian word, so status and raw_data
    // agree.
    CmdResponse response;
    response.header.tag = command_tag;
    response.status = status_code::NO_RESPONSE;
    append_le32(response.raw_data, status_code::NO_RESPONSE);
    return response;
}

CmdResponse parse_cmd_response(ByteView data) {
    // The header and the status word are the least any response carries; raw_data then keeps
    // everything after the header, status included.
    if (data.size() < MbootCmdHeader::SIZE + 4)
        bad_packet(data.size());
    CmdResponse response;
    response.header = {data[0], data[1], data[2], data[3]};
    auto raw = data.subspan(MbootCmdHeader::SIZE);
    response.raw_data.assign(raw.begin(), raw.end());
    response.status = read_le32(raw);
    // params_count counts the status word as well, so the tag-specific fields start at word 1 of
    // raw.
    const std::size_t count = response.header.params_count;
    // A tag outside these cases keeps the default kind, and only header, status and raw_data are
    // filled.
    switch (response.header.tag) {
        case response_tag::GENERIC:
            response.kind = CmdResponse::Kind::Generic;
            response.cmd_tag = words(raw, 1, 1, data.size())[0];
            break;
        case response_tag::READ_MEMORY:
        case response_tag::CREATE_KEY_BLOB:
            // Read-memory and key-blob responses share one layout: a length word after the status.
            response.kind = CmdResponse::Kind::ReadMemory;
            response.length = words(raw, 1, 1, data.size())[0];
            break;
        case response_tag::FLASH_READ_RESOURCE:
            response.kind = CmdResponse::Kind::FlashReadResource;
            response.length = words(raw, 1, 1, data.size())[0];
            break;
        case response_tag::KEY_PROVISIONING:
            response.kind = CmdResponse::Kind::KeyProvisioning;
            response.length = words(raw, 1, 1, data.size())[0];
            break;
        case response_tag::GET_PROPERTY:
            // A zero count is refused before count - 1 could wrap; a count of 3 reads two values
            // from words 1 and 2.
            if (count < 1)
                bad_packet(data.size());
            response.kind = CmdResponse::Kind::GetProperty;
            response.values = words(raw, 1, count - 1, data.size());
            break;
        case response_tag::FLASH_READ_ONCE: {
            response.kind = CmdResponse::Kind::FlashReadOnce;
            response.length = words(raw, 1, 1, data.size())[0];
            // Values follow the length from word 2, a count of 2 or less yielding none, and the
            // data bytes start at byte 8 of raw, just after status and length.
            response.values = words(raw, 2, count > 2 ? count - 2 : 0, data.size());
            auto bytes = slice(raw, 8, response.length);
            response.data.assign(bytes.begin(), bytes.end());
            break;
        }
        case response_tag::TRUST_PROVISIONING:
            // Unlike the other cases the size must match exactly: a count of 3 needs raw to be 12
            // bytes, no more.
            if (raw.size() != count * 4 || count < 1)
                bad_packet(data.size());
            response.kind = CmdResponse::Kind::TrustProvisioning;
            response.values = words(raw, 1, count - 1, data.size());
            break;
        default:
            break;
    }
    return response;
}

}  // namespace quillbox::lpc55
