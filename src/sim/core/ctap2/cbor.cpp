/*
 * Wraps libcbor for the authenticator. decode accepts a request only when it is one well-formed,
 * definite-length item that uses every byte. The read_ helpers and the keyed-entry functions then
 * turn its parts into C++ values, throwing CommandError with a CTAP2 status on a wrong type or a
 * repeated key. Parameters joins the two: it keeps the decoded root alive so the raw item pointers
 * in its key table stay valid. For answers, the cbor_ builders make shortest-width items,
 * CborMapBuilder puts map keys in canonical order, and encode serialises any item to bytes.
 */
#include "sim/core/ctap2/cbor.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "quillbox/util/cbor_bounds.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {

// Turns a null result from a libcbor constructor, which signals an allocation failure, into
// std::bad_alloc. A CborItem built from an item therefore never holds null.
cbor_item_t* checked(cbor_item_t* item) {
    if (item == nullptr)
        throw std::bad_alloc();
    return item;
}

// Every read_ helper refuses through here, so a wrong type always earns the same status.
[[noreturn]] void unexpected_type() {
    throw CommandError(status::CBOR_UNEXPECTED_TYPE);
}

// Only byte strings, text strings, arrays and maps have an indefinite form. Integers, tags, floats
// and simple values all count as definite.
bool is_definite(const cbor_item_t* item) {
    switch (cbor_typeof(item)) {
        case CBOR_TYPE_BYTESTRING:
            return cbor_bytestring_is_definite(item);
        case CBOR_TYPE_STRING:
            return cbor_string_is_definite(item);
        case CBOR_TYPE_ARRAY:
            return cbor_array_is_definite(item);
        case CBOR_TYPE_MAP:
            return cbor_map_is_definite(item);
        default:
            return true;
    }
}

// Canonical CTAP2 encoding has no indefinite lengths; refusing them everywhere also spares every
// reader the chunked forms. Walks without recursion, however deep the input nests.
bool all_definite(const cbor_item_t* root) {
    // An explicit stack of the items still to visit. Array elements, map keys and values, and
    // tagged content are pushed onto it, and the walk stops at the first indefinite item.
    std::vector<const cbor_item_t*> pending{root};
    while (!pending.empty()) {
        const cbor_item_t* item = pending.back();
        pending.pop_back();
        if (!is_definite(item))
            return false;
        if (cbor_isa_array(item)) {
            cbor_item_t** elements = cbor_array_handle(item);
            pending.insert(pending.end(), elements, elements + cbor_array_size(item));
        } else if (cbor_isa_map(item)) {
            const cbor_pair* pairs = cbor_map_handle(item);
            for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
                pending.push_back(pairs[i].key);
                pending.push_back(pairs[i].value);
            }
        } else if (cbor_isa_tag(item)) {
            // The tagged content is visited as well, so an indefinite item under a tag is still
            // refused.
            pending.push_back(cbor_move(cbor_tag_item(item)));
        }
    }
    return true;
}

}  // namespace

CborItem::CborItem(cbor_item_t* item) : item_(checked(item)) {}

// Releases this handle's own reference before taking over the other's. The self-check stops a
// self-move from releasing the item it would keep. The source is left null, so its destructor
// releases nothing.
CborItem& CborItem::operator=(CborItem&& other) noexcept {
    if (this != &other) {
        if (item_ != nullptr)
            cbor_decref(&item_);
        item_ = std::exchange(other.item_, nullptr);
    }
    return *this;
}

CborItem::~CborItem() {
    if (item_ != nullptr)
        cbor_decref(&item_);
}

CborItem decode(ByteView data) {
    // The declared lengths are checked against the request before libcbor reserves room for them.
    const auto size = util::cbor_item_size(data);
    // A declared size that differs from the input length means trailing bytes or a truncated item.
    if (!size || *size != data.size())
        throw CommandError(status::INVALID_CBOR);
    cbor_load_result result{};
    cbor_item_t* item = cbor_load(data.data(), data.size(), &result);
    // libcbor also reports nesting deeper than its decoding stack as a memory error: with a
    // request of a few kilobytes, that is what such an error means.
    if (item == nullptr)
        throw CommandError(status::INVALID_CBOR);
    // The item is owned before the remaining checks, so it is released when they throw.
    CborItem owned(item);
    // result.read must also match, so libcbor's own parse agrees with the bounds check. The
    // definite-length walk then covers the whole tree.
    if (result.read != data.size() || !all_definite(item))
        throw CommandError(status::INVALID_CBOR);
    return owned;
}

Bytes encode(const CborItem& item) {
    return encode(static_cast<const cbor_item_t*>(item.get()));
}

Bytes encode(const cbor_item_t* item) {
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    const std::size_t length = cbor_serialize_alloc(item, &buffer, &capacity);
    // Frees libcbor's buffer on every path, including the throw below. The returned Bytes is a
    // copy of the buffer.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    // cbor_serialize_alloc reports failure as a length of zero.
    if (length == 0)
        throw std::bad_alloc();
    return Bytes(buffer, buffer + length);
}

std::uint64_t read_unsigned(const cbor_item_t* item) {
    if (!cbor_isa_uint(item))
        unexpected_type();
    return cbor_get_int(item);
}

std::int64_t read_integer(const cbor_item_t* item) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!cbor_is_int(item))
        unexpected_type();
    const std::uint64_t magnitude = cbor_get_int(item);
    // Values beyond 64 signed bits fit no field of the protocol.
    if (magnitude > largest)
        throw CommandError(status::INVALID_PARAMETER);
    const auto value = static_cast<std::int64_t>(magnitude);
    // CBOR stores a negative integer as a magnitude n that means -1 - n, so magnitude 0 reads as
    // -1 and 9 reads as -10. The largest accepted magnitude, INT64_MAX, gives INT64_MIN without
    // overflow.
    return cbor_isa_uint(item) ? value : -1 - value;
}

Bytes read_bytes(const cbor_item_t* item) {
    if (!cbor_isa_bytestring(item))
        unexpected_type();
    const unsigned char* data = cbor_bytestring_handle(item);
    return Bytes(data, data + cbor_bytestring_length(item));
}

std::string read_text(const cbor_item_t* item) {
    if (!cbor_isa_string(item))
        unexpected_type();
    const unsigned char* data = cbor_string_handle(item);
    return std::string(data, data + cbor_string_length(item));
}

bool read_bool(const cbor_item_t* item) {
    // Only the simple values true and false pass. Null, undefined and floats refuse.
    if (!cbor_isa_float_ctrl(item) || !cbor_is_bool(item))
        unexpected_type();
    return cbor_get_bool(item);
}

// Values are borrowed pointers into map, valid only while the item that owns it lives. An empty
// map gives an empty result.
std::map<std::string, const cbor_item_t*> text_keyed_entries(const cbor_item_t* map) {
    if (!cbor_isa_map(map))
        unexpected_type();
    std::map<std::string, const cbor_item_t*> entries;
    const cbor_pair* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        if (!entries.emplace(read_text(pairs[i].key), pairs[i].value).second)
            throw CommandError(status::INVALID_CBOR);
    }
    return entries;
}

std::map<std::int64_t, const cbor_item_t*> integer_keyed_entries(const cbor_item_t* map) {
    if (!cbor_isa_map(map))
        unexpected_type();
    std::map<std::int64_t, const cbor_item_t*> entries;
    const cbor_pair* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        // Keys are compared as decoded values, so the same integer sent in two different widths
        // counts as a repeat.
        if (!entries.emplace(read_integer(pairs[i].key), pairs[i].value).second) {
            throw CommandError(status::INVALID_CBOR);
        }
    }
    return entries;
}

Parameters Parameters::parse(ByteView data) {
    // An empty body yields no root and no entries, so every lookup reports absence instead of
    // failing.
    Parameters parameters;
    if (data.empty())
        return parameters;
    // The root is stored first and keeps the decoded tree alive, and entries_ borrows pointers
    // into it. Those pointers survive a move of Parameters because the libcbor item itself stays
    // where it is.
    parameters.root_ = decode(data);
    parameters.entries_ = integer_keyed_entries(parameters.root_.get());
    return parameters;
}

// An absent key gives null. The typed accessors below turn null into nullopt, but they throw when
// the key is present with another type.
const cbor_item_t* Parameters::find(std::int64_t key) const {
    const auto entry = entries_.find(key);
    return entry == entries_.end() ? nullptr : entry->second;
}

std::optional<std::uint64_t> Parameters::unsigned_value(std::int64_t key) const {
    const cbor_item_t* item = find(key);
    if (item == nullptr)
        return std::nullopt;
    return read_unsigned(item);
}

std::optional<Bytes> Parameters::bytes_value(std::int64_t key) const {
    const cbor_item_t* item = find(key);
    if (item == nullptr)
        return std::nullopt;
    return read_bytes(item);
}

std::optional<std::string> Parameters::text_value(std::int64_t key) const {
    const cbor_item_t* item = find(key);
    if (item == nullptr)
        return std::nullopt;
    return read_text(item);
}

// Picks the narrowest width. For example, 23 and 200 take the uint8 form, 300 the uint16 form and
// 70000 the uint32 form.
CborItem cbor_unsigned(std::uint64_t value) {
    if (value <= std::numeric_limits<std::uint8_t>::max()) {
        return CborItem(cbor_build_uint8(static_cast<std::uint8_t>(value)));
    }
    if (value <= std::numeric_limits<std::uint16_t>::max()) {
        return CborItem(cbor_build_uint16(static_cast<std::uint16_t>(value)));
    }
    if (value <= std::numeric_limits<std::uint32_t>::max()) {
        return CborItem(cbor_build_uint32(static_cast<std::uint32_t>(value)));
    }
    return CborItem(cbor_build_uint64(value));
}

CborItem cbor_integer(std::int64_t value) {
    if (value >= 0)
        return cbor_unsigned(static_cast<std::uint64_t>(value));
    // A negative integer is stored as -1 - value, in the shortest width that holds it.
    const auto stored = static_cast<std::uint64_t>(-1 - value);
    CborItem item = cbor_unsigned(stored);
    // For example, -1 is stored as 0 and -300 as 299. INT64_MIN gives INT64_MAX, so the
    // subtraction cannot overflow. Marking the item negative keeps the width chosen above.
    cbor_mark_negint(item.get());
    return item;
}

CborItem cbor_bytes(ByteView value) {
    return CborItem(cbor_build_bytestring(value.data(), value.size()));
}

CborItem cbor_text(std::string_view value) {
    return CborItem(cbor_build_stringn(value.data(), value.size()));
}

CborItem cbor_bool(bool value) {
    return CborItem(cbor_build_bool(value));
}

CborItem cbor_array(std::vector<CborItem> elements) {
    // The array is sized to the element count up front. A failed push is treated as running out of
    // memory.
    CborItem array(cbor_new_definite_array(elements.size()));
    for (const CborItem& element : elements) {
        if (!cbor_array_push(array.get(), element.get()))
            throw std::bad_alloc();
    }
    return array;
}

CborMapBuilder& CborMapBuilder::add(std::int64_t key, CborItem value) {
    // Integer keys go through cbor_integer, so they carry the same shortest encoding that build
    // sorts on.
    entries_.emplace_back(cbor_integer(key), std::move(value));
    return *this;
}

CborMapBuilder& CborMapBuilder::add(std::string_view key, CborItem value) {
    entries_.emplace_back(cbor_text(key), std::move(value));
    return *this;
}

CborItem CborMapBuilder::build() {
    // Canonical CTAP2 order: keys compared by their encoded bytes, shorter encodings first.
    std::vector<std::pair<Bytes, std::size_t>> order;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        order.emplace_back(encode(entries_[i].first), i);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        // Example: keys 1, -1 and 24 encode in one, one and two bytes, so 24 sorts last. Among the
        // one-byte keys, 1 (0x01) comes before -1 (0x20) in byte order.
        if (a.first.size() != b.first.size())
            return a.first.size() < b.first.size();
        return a.first < b.first;
    });
    CborItem map(cbor_new_definite_map(entries_.size()));
    for (const auto& [encoded_key, index] : order) {
        if (!cbor_map_add(map.get(),
                          cbor_pair{entries_[index].first.get(), entries_[index].second.get()})) {
            throw std::bad_alloc();
        }
    }
    // Clearing leaves the builder empty, ready to collect another map.
    entries_.clear();
    return map;
}

}  // namespace quillbox::sim::ctap2
