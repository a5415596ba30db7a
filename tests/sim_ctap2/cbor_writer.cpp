/*
 * Builds canonical CBOR by hand. head() writes the initial byte with the shortest argument, and
 * each item builder puts that head before its contents. map() sorts its entries by encoded key
 * before writing them, so callers may pass them in any order. canonical() walks an item decoded by
 * libcbor and re-encodes it through the same builders, so a decoded answer can be compared byte
 * for byte with one built here.
 */
#include "cbor_writer.hpp"

#include <algorithm>
#include <stdexcept>

namespace cbor_writer {

namespace {

Bytes head(std::uint8_t major, std::uint64_t argument) {
    // The major type goes in the top three bits of the first byte.
    const auto type = static_cast<std::uint8_t>(major << 5);
    if (argument < 24)
        return {static_cast<std::uint8_t>(type | argument)};
    // Picks the fewest argument bytes that hold the value. For example, 500 for major 0 takes 2
    // bytes and additional info 25, which gives 0x19 0x01 0xF4.
    int size = argument <= 0xFF ? 1 : argument <= 0xFFFF ? 2 : argument <= 0xFFFFFFFF ? 4 : 8;
    const std::uint8_t additional = size == 1 ? 24 : size == 2 ? 25 : size == 4 ? 26 : 27;
    Bytes out{static_cast<std::uint8_t>(type | additional)};
    // Writes the argument big-endian, most significant byte first.
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(argument >> shift));
    return out;
}

Bytes concat(Bytes first, ByteView second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

Bytes integer(std::int64_t value) {
    if (value >= 0)
        return head(0, static_cast<std::uint64_t>(value));
    // A negative value n is written with the argument -1 - n, which cannot overflow: -1 maps to 0
    // and the smallest int64 maps to the largest.
    return head(1, static_cast<std::uint64_t>(-1 - value));
}

Bytes bytes(ByteView value) {
    return concat(head(2, value.size()), value);
}

Bytes text(std::string_view value) {
    return concat(head(3, value.size()),
                  ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

Bytes boolean(bool value) {
    return {static_cast<std::uint8_t>(value ? 0xF5 : 0xF4)};
}

Bytes array(const std::vector<Bytes>& elements) {
    Bytes out = head(4, elements.size());
    for (const Bytes& element : elements)
        out = concat(std::move(out), element);
    return out;
}

Bytes map(std::vector<std::pair<Bytes, Bytes>> entries) {
    // Shorter encoded keys come first, and keys of equal length are ordered bytewise, as
    // std::vector's operator< compares element by element.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size()
                                                : a.first < b.first;
    });
    Bytes out = head(5, entries.size());
    for (const auto& [key, value] : entries)
        out = concat(concat(std::move(out), key), value);
    return out;
}

Bytes canonical(const cbor_item_t* item) {
    switch (cbor_typeof(item)) {
        case CBOR_TYPE_UINT:
            // Integers are rebuilt through head(), so a longer-than-needed form in the input comes
            // out in its shortest form. For a negative integer, libcbor returns the stored
            // argument rather than the value.
            return head(0, cbor_get_int(item));
        case CBOR_TYPE_NEGINT:
            return head(1, cbor_get_int(item));
        case CBOR_TYPE_BYTESTRING:
            return bytes(ByteView(cbor_bytestring_handle(item), cbor_bytestring_length(item)));
        case CBOR_TYPE_STRING:
            return concat(head(3, cbor_string_length(item)),
                          ByteView(cbor_string_handle(item), cbor_string_length(item)));
        case CBOR_TYPE_ARRAY: {
            std::vector<Bytes> elements;
            for (std::size_t i = 0; i < cbor_array_size(item); ++i)
                elements.push_back(canonical(cbor_array_handle(item)[i]));
            return array(elements);
        }
        case CBOR_TYPE_MAP: {
            std::vector<std::pair<Bytes, Bytes>> entries;
            for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
                const cbor_pair& pair = cbor_map_handle(item)[i];
                entries.emplace_back(canonical(pair.key), canonical(pair.value));
            }
            return map(std::move(entries));
        }
        default:
            // libcbor files booleans under its float and control type, so they reach the default
            // case. Any other type there throws.
            if (cbor_is_bool(item))
                return boolean(cbor_get_bool(item));
            throw std::invalid_argument("the authenticator does not send this CBOR type");
    }
}

}  // namespace cbor_writer
