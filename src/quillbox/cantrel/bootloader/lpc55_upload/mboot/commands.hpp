#pragma once
// MCU boot packets: the command, response and property tag tables, command packets as they go
// out, and the response kinds they come back as.

#include <cstdint>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/spsdk_enum.hpp"

namespace quillbox::lpc55 {

const SpsdkEnum& CommandTag();
const SpsdkEnum& ResponseTag();
const SpsdkEnum& PropertyTag();
// 0 "NoFlags", 1 "DataPhase".
const SpsdkEnum& CommandFlag();

namespace command_tag {
inline constexpr std::uint8_t NO_COMMAND = 0x00;
inline constexpr std::uint8_t GET_PROPERTY = 0x07;
inline constexpr std::uint8_t RECEIVE_SB_FILE = 0x08;
inline constexpr std::uint8_t RESET = 0x0B;
}  // namespace command_tag

namespace response_tag {
inline constexpr std::uint8_t GENERIC = 0xA0;
inline constexpr std::uint8_t READ_MEMORY = 0xA3;
inline constexpr std::uint8_t GET_PROPERTY = 0xA7;
inline constexpr std::uint8_t FLASH_READ_ONCE = 0xAF;
inline constexpr std::uint8_t FLASH_READ_RESOURCE = 0xB0;
inline constexpr std::uint8_t CREATE_KEY_BLOB = 0xB3;
inline constexpr std::uint8_t KEY_PROVISIONING = 0xB5;
inline constexpr std::uint8_t TRUST_PROVISIONING = 0xB6;
}  // namespace response_tag

namespace property_tag {
inline constexpr std::uint32_t CURRENT_VERSION = 1;
inline constexpr std::uint32_t MAX_PACKET_SIZE = 11;
inline constexpr std::uint32_t UNIQUE_DEVICE_IDENT = 18;
}  // namespace property_tag

inline constexpr std::uint8_t FLAG_DATA_PHASE = 0x01;

// The 4-byte header of commands and responses alike.
struct MbootCmdHeader {
    static constexpr std::size_t SIZE = 4;
    std::uint8_t tag = 0;
    std::uint8_t flags = 0;
    std::uint8_t reserved = 0;
    std::uint8_t params_count = 0;
};

// Anything the link can send as a command.
class CmdPacketBase {
  public:
    virtual ~CmdPacketBase() = default;
    virtual Bytes to_bytes(bool padding = true) const = 0;
};

class CmdPacket : public CmdPacketBase {
  public:
    static constexpr std::size_t PADDED_SIZE = 32;

    CmdPacket(std::uint8_t tag, std::uint8_t flags, std::vector<std::uint32_t> params = {});
    // Extra data, zero-padded to whole words, goes out as further parameters.
    CmdPacket(std::uint8_t tag, std::uint8_t flags, std::vector<std::uint32_t> params,
              ByteView data);

    std::uint8_t tag() const noexcept { return tag_; }
    std::uint8_t flags() const noexcept { return flags_; }
    const std::vector<std::uint32_t>& params() const noexcept { return params_; }
    // Header and little-endian parameters; with padding, zero-filled up to 32 bytes.
    Bytes to_bytes(bool padding = true) const override;
    // "Tag=GetProperty, Flags=0x00, P[0]=0x0000000B, P[1]=0x00000000".
    std::string to_string() const;

  private:
    std::uint8_t tag_;
    std::uint8_t flags_;
    std::vector<std::uint32_t> params_;
};

class CmdResponseBase {
  public:
    virtual ~CmdResponseBase() = default;
    virtual std::string to_string() const = 0;
    virtual std::uint32_t value() const = 0;
};

// A response of any kind; the kind decides which fields mean something.
class CmdResponse : public CmdResponseBase {
  public:
    enum class Kind {
        Plain,
        Generic,
        ReadMemory,
        GetProperty,
        FlashReadOnce,
        FlashReadResource,
        KeyProvisioning,
        TrustProvisioning,
    };

    MbootCmdHeader header;
    Bytes raw_data;
    Kind kind = Kind::Plain;
    std::uint32_t status = 0;
    std::uint32_t cmd_tag = 0;  // Generic
    std::uint32_t length = 0;   // ReadMemory, FlashReadOnce, FlashReadResource, KeyProvisioning
    std::vector<std::uint32_t> values;  // GetProperty, FlashReadOnce, TrustProvisioning
    Bytes data;                         // FlashReadOnce

    std::uint32_t value() const override { return status; }
    std::string to_string() const override;

    // Made up on the host when a command gets no answer: status 10004 for the command's tag.
    static CmdResponse no_response(std::uint8_t command_tag);
};

// Decodes the payload of a CMD_IN frame. McuBootError "Invalid format of RX packet (data
// length is {n} bytes)" when it is too short for its kind.
CmdResponse parse_cmd_response(ByteView data);

// The status code's label, or "Unknown[0x{status:08X}]".
std::string status_label(std::uint32_t status);

}  // namespace quillbox::lpc55
