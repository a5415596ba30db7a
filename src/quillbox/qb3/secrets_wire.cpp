/*
 * Turns request pieces into a data field, wraps that field in a command APDU, and splits answers
 * back into TLV entries. encode_pieces first sums each piece's framed size through encoded_size,
 * so the output is reserved once before anything is copied. append_tlv frames one value in
 * fragments of up to 255 bytes under its tag. tlv_decode undoes that by joining a fragment to the
 * previous entry when the tag repeats and the previous fragment was full. Every result comes back
 * as SecureBytes.
 */
#include "quillbox/qb3/secrets_wire.hpp"

#include <algorithm>

#include "quillbox/errors.hpp"
#include "quillbox/qb3/secrets_errors.hpp"

namespace quillbox::qb3 {

namespace {

constexpr std::uint8_t CLA = 0x00;
constexpr std::size_t SHORT_LC_MAX = 255;
constexpr std::size_t EXTENDED_LC_MAX = 65535;

// The do-while makes an empty value still emit one tag byte and a zero length byte. A 600-byte
// value becomes fragments of 255, 255 and 90, each under the same tag.
void append_tlv(Bytes& out, const Tlv& entry) {
    ByteView value = entry.value.view();
    do {
        std::size_t size = std::min(value.size(), TLV_FRAGMENT_SIZE);
        out.push_back(entry.tag);
        out.push_back(static_cast<std::uint8_t>(size));
        out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
        value = value.subspan(size);
    } while (!value.empty());
}

// Must count exactly what append_tlv writes, or the reserve in encode_pieces falls short. A
// 600-byte value needs 3 fragments, so 600 + 2 * 3 = 606. An empty value still counts one
// fragment, which is 2 bytes.
std::size_t encoded_size(const Piece& piece) {
    if (const auto* raw = std::get_if<RawBytes>(&piece))
        return raw->bytes.size();
    std::size_t size = std::get<Tlv>(piece).value.size();
    std::size_t fragments =
        std::max<std::size_t>(1, (size + TLV_FRAGMENT_SIZE - 1) / TLV_FRAGMENT_SIZE);
    return size + 2 * fragments;
}

}  // namespace

SecureBytes encode_pieces(const std::vector<Piece>& pieces) {
    std::size_t total = 0;
    for (const auto& piece : pieces)
        total += encoded_size(piece);
    // Sized up front: a reallocation would leave an unwiped copy of the secrets behind.
    Bytes out;
    out.reserve(total);
    for (const auto& piece : pieces) {
        if (const auto* raw = std::get_if<RawBytes>(&piece))
            out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
        else
            append_tlv(out, std::get<Tlv>(piece));
    }
    return SecureBytes(std::move(out));
}

std::vector<Tlv> tlv_decode(ByteView data) {
    std::vector<Tlv> entries;
    // Holds the length of the entry just read, so only a full 255-byte fragment lets the next
    // same-tag entry join it. A shorter same-tag entry followed by another stays as two separate
    // entries.
    std::size_t last_fragment_size = 0;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // A single trailing byte cannot hold both a tag and a length.
        if (data.size() - pos < 2)
            throw SecretsAppFormatError("The secrets app answer ends inside a TLV entry");
        std::uint8_t tag = data[pos];
        std::size_t size = data[pos + 1];
        pos += 2;
        // Compares against the bytes remaining rather than pos + size, so the check cannot
        // overflow.
        if (size > data.size() - pos)
            throw SecretsAppFormatError("A TLV entry of the secrets app answer runs past its end");
        ByteView value = data.subspan(pos, size);
        pos += size;
        if (!entries.empty() && entries.back().tag == tag &&
            last_fragment_size == TLV_FRAGMENT_SIZE) {
            // Builds the joined value in a fresh buffer sized to fit. Assigning it to the entry
            // wipes the shorter value it replaces.
            Bytes joined;
            joined.reserve(entries.back().value.size() + value.size());
            joined.insert(joined.end(), entries.back().value.bytes().begin(),
                          entries.back().value.bytes().end());
            joined.insert(joined.end(), value.begin(), value.end());
            entries.back().value = SecureBytes(std::move(joined));
        } else {
            entries.emplace_back(tag, value);
        }
        last_fragment_size = size;
    }
    return entries;
}

SecureBytes iso7816_compose(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, ByteView data) {
    if (data.size() > EXTENDED_LC_MAX)
        throw ValueError("The secrets app request is longer than 65535 bytes");
    Bytes apdu;
    // 7 covers the four header bytes plus the longest Lc, which is three bytes.
    apdu.reserve(7 + data.size());
    apdu.insert(apdu.end(), {CLA, ins, p1, p2});
    // Data of 1 to 255 bytes takes a one-byte Lc. Data of 256 to 65535 bytes takes a zero byte,
    // then a two-byte length from append_be16. Empty data takes no Lc at all.
    if (data.size() > SHORT_LC_MAX) {
        apdu.push_back(0x00);
        append_be16(apdu, static_cast<std::uint16_t>(data.size()));
    } else if (!data.empty()) {
        apdu.push_back(static_cast<std::uint8_t>(data.size()));
    }
    apdu.insert(apdu.end(), data.begin(), data.end());
    return SecureBytes(std::move(apdu));
}

}  // namespace quillbox::qb3
