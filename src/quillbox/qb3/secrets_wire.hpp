#pragma once
// The byte layer of the secrets app: TLV entries, raw pieces and ISO 7816-4 command APDUs.
//
// Request data and answers may hold PINs, passwords and secrets, so every buffer here is a
// SecureBytes that wipes itself.

#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::qb3 {

// The largest value of one TLV fragment; longer values travel as several fragments.
inline constexpr std::size_t TLV_FRAGMENT_SIZE = 255;

// One TLV entry: a tag byte and its value (joined from all its fragments when decoded).
struct Tlv {
    std::uint8_t tag = 0;
    SecureBytes value;

    Tlv() = default;
    Tlv(std::uint8_t tag, ByteView value) : tag(tag), value(Bytes(value.begin(), value.end())) {}
    Tlv(std::uint8_t tag, SecureBytes value) : tag(tag), value(std::move(value)) {}
    template <class TagEnum>
    requires std::is_enum_v<TagEnum> Tlv(TagEnum tag, ByteView value)
        : Tlv(static_cast<std::uint8_t>(tag), value) {}
    template <class TagEnum>
    requires std::is_enum_v<TagEnum> Tlv(TagEnum tag, SecureBytes value)
        : Tlv(static_cast<std::uint8_t>(tag), std::move(value)) {}

    friend bool operator==(const Tlv&, const Tlv&) = default;
};

// Bytes sent exactly as they are: no tag, no length.
struct RawBytes {
    Bytes bytes;
    friend bool operator==(const RawBytes&, const RawBytes&) = default;
};

// One piece of a request's data field.
using Piece = std::variant<Tlv, RawBytes>;

// The data field of a request: every TLV entry framed on its own, in 255-byte fragments under
// its tag; raw pieces as they are; nothing in between.
SecureBytes encode_pieces(const std::vector<Piece>& pieces);

// Splits an answer into entries, joining a fragment to the previous entry only when that
// previous fragment had the same tag and was exactly 255 bytes long. Throws SecretsAppFormatError
// when a length runs past the end or a lone byte is left over.
std::vector<Tlv> tlv_decode(ByteView data);

// The command APDU: CLA 00, INS, P1, P2, then for 1..255 data bytes a one-byte Lc, for more a
// zero byte and a two-byte Lc (extended length); no Le. Throws ValueError beyond 65535 bytes.
SecureBytes iso7816_compose(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, ByteView data = {});

}  // namespace quillbox::qb3
