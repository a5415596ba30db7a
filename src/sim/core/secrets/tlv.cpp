/*
 * Reads and writes the secrets app's tag-length-value data and checks a request's tags against the
 * set its command knows. decode_tlv rebuilds values that arrive in 255-byte fragments, append_tlv
 * splits long values into such fragments, and TlvFields looks values up once the tags have passed
 * its check. All malformed input ends the command with Refusal{INCORRECT_DATA}.
 */
#include "sim/core/secrets/tlv.hpp"

#include <algorithm>

#include "sim/core/secrets/status_words.hpp"

namespace quillbox::sim::secrets {

std::vector<TlvEntry> decode_tlv(ByteView data, std::optional<std::uint8_t> bare_tag) {
    std::vector<TlvEntry> entries;
    std::size_t last_fragment = 0;  // size of the previous fragment, to join continuations
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::uint8_t tag = data[pos++];
        // Every tag needs at least one byte after it, either a length or a bare value, so a lone
        // trailing tag is refused.
        if (pos >= data.size())
            throw Refusal{sw::INCORRECT_DATA};
        if (bare_tag && tag == *bare_tag) {
            entries.push_back({tag, SecureBytes(Bytes{data[pos++]})});
            last_fragment = 1;
            continue;
        }
        const std::size_t length = data[pos++];
        // The length is compared with the bytes that remain, so pos + length is never computed
        // past the end.
        if (length > data.size() - pos)
            throw Refusal{sw::INCORRECT_DATA};
        const ByteView value = data.subspan(pos, length);
        pos += length;
        // A fragment continues the previous entry only when it has the same tag and the previous
        // fragment was exactly 255 bytes. A 300-byte value sent as 255 + 45 thus becomes one
        // entry.
        if (!entries.empty() && entries.back().tag == tag && last_fragment == TLV_FRAGMENT_MAX) {
            Bytes joined = entries.back().value.bytes();
            joined.insert(joined.end(), value.begin(), value.end());
            entries.back().value = SecureBytes(std::move(joined));
        } else {
            entries.push_back({tag, SecureBytes(Bytes(value.begin(), value.end()))});
        }
        last_fragment = length;
    }
    return entries;
}

// The do-while writes an empty value as the tag followed by 0. A 300-byte value becomes tag,255,…
// followed by tag,45,….
void append_tlv(Bytes& out, std::uint8_t tag, ByteView value) {
    std::size_t pos = 0;
    do {
        const std::size_t length = std::min(TLV_FRAGMENT_MAX, value.size() - pos);
        out.push_back(tag);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(pos),
                   value.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    } while (pos < value.size());
}

TlvFields::TlvFields(std::vector<TlvEntry> entries, std::initializer_list<std::uint8_t> known)
    : entries_(std::move(entries)) {
    // Each tag must be in `known` and appear once. Joined fragments are a single entry, so they do
    // not count as repeats.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint8_t t = entries_[i].tag;
        if (std::find(known.begin(), known.end(), t) == known.end())
            throw Refusal{sw::INCORRECT_DATA};
        for (std::size_t j = 0; j < i; ++j) {
            if (entries_[j].tag == t)
                throw Refusal{sw::INCORRECT_DATA};
        }
    }
}

const SecureBytes* TlvFields::find(std::uint8_t tag) const {
    for (const auto& entry : entries_) {
        if (entry.tag == tag)
            return &entry.value;
    }
    return nullptr;
}

const SecureBytes& TlvFields::require(std::uint8_t tag) const {
    const SecureBytes* value = find(tag);
    if (value == nullptr)
        throw Refusal{sw::INCORRECT_DATA};
    return *value;
}

}  // namespace quillbox::sim::secrets
