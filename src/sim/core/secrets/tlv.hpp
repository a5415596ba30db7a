#pragma once
// The tag-length-value data of the secrets app: one tag byte, one length byte (0..255), the value.
// A value longer than 255 bytes travels as consecutive fragments under the same tag, all but the
// last exactly 255 bytes long.

#include <cstdint>
#include <optional>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim::secrets {

namespace tag {
inline constexpr std::uint8_t NAME = 0x71;  // also the salt in the SELECT answer
inline constexpr std::uint8_t NAME_LIST = 0x72;
inline constexpr std::uint8_t KEY = 0x73;
inline constexpr std::uint8_t CHALLENGE = 0x74;
inline constexpr std::uint8_t FULL_RESPONSE = 0x75;
inline constexpr std::uint8_t TRUNCATED_RESPONSE = 0x76;
inline constexpr std::uint8_t PROPERTIES = 0x78;
inline constexpr std::uint8_t VERSION = 0x79;
inline constexpr std::uint8_t INITIAL_COUNTER = 0x7A;
inline constexpr std::uint8_t ALGORITHM = 0x7B;
inline constexpr std::uint8_t PIN = 0x80;
inline constexpr std::uint8_t NEW_PIN = 0x81;
inline constexpr std::uint8_t PIN_COUNTER = 0x82;
inline constexpr std::uint8_t PWS_LOGIN = 0x83;
inline constexpr std::uint8_t PWS_PASSWORD = 0x84;
inline constexpr std::uint8_t PWS_METADATA = 0x85;
inline constexpr std::uint8_t SERIAL_NUMBER = 0x8F;
}  // namespace tag

inline constexpr std::size_t TLV_FRAGMENT_MAX = 255;

struct TlvEntry {
    std::uint8_t tag = 0;
    SecureBytes value;  // request values may be PINs or secrets
};

// Splits request data into entries, joining fragments. `bare_tag`, when given, is a tag followed
// by exactly one value byte and no length byte (the properties of a credential being stored).
// Data that does not split into whole entries is refused with INCORRECT_DATA.
std::vector<TlvEntry> decode_tlv(ByteView data,
                                 std::optional<std::uint8_t> bare_tag = std::nullopt);

// Appends one entry, fragmented when the value is longer than 255 bytes.
void append_tlv(Bytes& out, std::uint8_t tag, ByteView value);

// The entries of a request checked against the tags its command knows: each at most once, none
// other. Anything else is refused with INCORRECT_DATA.
class TlvFields {
  public:
    TlvFields(std::vector<TlvEntry> entries, std::initializer_list<std::uint8_t> known);

    const SecureBytes* find(std::uint8_t tag) const;
    // The value of a tag that must be present.
    const SecureBytes& require(std::uint8_t tag) const;
    bool has(std::uint8_t tag) const { return find(tag) != nullptr; }

  private:
    std::vector<TlvEntry> entries_;
};

}  // namespace quillbox::sim::secrets
