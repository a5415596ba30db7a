/*
 * Builds and parses the CBOR forms of the configuration commands with libcbor. `Item` holds one
 * reference to a libcbor item and drops it when it goes out of scope, so a throw midway frees what
 * was built. Encoding gathers an array of five-entry maps and serialises it; decoding first checks
 * the declared sizes against the data, then loads it and picks the "key" and "value" texts from
 * the map.
 */
#include "sim/core/admin/config_cbor.hpp"

#include <cstdlib>
#include <memory>

#include <cbor.h>

#include "quillbox/errors.hpp"
#include "quillbox/util/cbor_bounds.hpp"

namespace quillbox::sim {

namespace {

// `cbor_decref` takes the pointer's address, drops one reference and frees the item when none
// remain.
struct ItemRelease {
    void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using Item = std::unique_ptr<cbor_item_t, ItemRelease>;

// The libcbor build functions return null when allocation fails.
Item checked(cbor_item_t* item) {
    if (item == nullptr)
        throw Error("Out of memory while encoding CBOR");
    return Item(item);
}

// The map keeps its own references to the key and value, so the local `Item`s release only theirs.
void add_entry(cbor_item_t* map, const char* key, Item value) {
    auto name = checked(cbor_build_string(key));
    if (!cbor_map_add(map, cbor_pair{name.get(), value.get()}))
        throw Error("Out of memory while encoding CBOR");
}

// Only definite text strings count: byte strings, chunked strings and invalid UTF-8 give nullopt.
std::optional<std::string> definite_text(const cbor_item_t* item) {
    if (!cbor_isa_string(item) || !cbor_string_is_definite(item))
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(cbor_string_handle(item)),
                     cbor_string_length(item));
    if (!is_utf8(to_bytes(text)))
        return std::nullopt;
    return text;
}

}  // namespace

// Each map is created with room for exactly five entries, one for each `add_entry` below.
Bytes encode_config_fields(const std::vector<ConfigFieldSpec>& fields) {
    auto array = checked(cbor_new_definite_array(fields.size()));
    for (const auto& field : fields) {
        auto map = checked(cbor_new_definite_map(5));
        add_entry(map.get(), "n",
                  checked(cbor_build_stringn(field.name.data(), field.name.size())));
        add_entry(map.get(), "c", checked(cbor_build_bool(field.requires_touch_confirmation)));
        add_entry(map.get(), "r", checked(cbor_build_bool(field.requires_reboot)));
        add_entry(map.get(), "d", checked(cbor_build_bool(field.destructive)));
        add_entry(map.get(), "t", checked(cbor_build_uint8(static_cast<std::uint8_t>(field.type))));
        if (!cbor_array_push(array.get(), map.get()))
            throw Error("Out of memory while encoding CBOR");
    }
    // `cbor_serialize_alloc` allocates the buffer with malloc, so `owned` frees it with
    // `std::free` on every path; a length of 0 means serialising failed.
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t length = cbor_serialize_alloc(array.get(), &buffer, &capacity);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    if (length == 0)
        throw Error("Could not encode the configuration fields");
    return Bytes(buffer, buffer + length);
}

// A valid map followed by one extra byte makes the item size differ from `data.size()` and is
// rejected.
std::optional<std::pair<std::string, std::string>> decode_config_assignment(ByteView data) {
    // The declared lengths are checked against the data before libcbor reserves room for them.
    const auto size = util::cbor_item_size(data);
    if (!size || *size != data.size())
        return std::nullopt;
    cbor_load_result result{};
    Item root(cbor_load(data.data(), data.size(), &result));
    // Loading must succeed and consume every byte, matching the size check above.
    if (!root || result.error.code != CBOR_ERR_NONE || result.read != data.size())
        return std::nullopt;
    if (!cbor_isa_map(root.get()) || !cbor_map_is_definite(root.get()))
        return std::nullopt;
    std::optional<std::string> key, value;
    const cbor_pair* pairs = cbor_map_handle(root.get());
    // Entries whose key is not text are skipped. A repeated "key" or "value" overwrites the
    // earlier one, even with nullopt when the later value is not text.
    for (std::size_t i = 0; i < cbor_map_size(root.get()); ++i) {
        auto name = definite_text(pairs[i].key);
        if (!name)
            continue;
        if (*name == "key")
            key = definite_text(pairs[i].value);
        if (*name == "value")
            value = definite_text(pairs[i].value);
    }
    // Both texts must be present; extra entries do not matter.
    if (!key || !value)
        return std::nullopt;
    return std::pair{*key, *value};
}

}  // namespace quillbox::sim
