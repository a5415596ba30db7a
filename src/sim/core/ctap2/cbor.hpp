#pragma once
// The CBOR the authenticator reads and writes, over libcbor: owned items, command parameters
// keyed by small integers, typed readers that refuse with the CTAP2 status a wrong type earns,
// and builders that emit canonical CTAP2 encoding (shortest integers, sorted map keys).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cbor.h>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::ctap2 {

// One reference to a libcbor item, released when the handle goes.
class CborItem {
  public:
    CborItem() = default;
    // Takes over one reference; a null item means libcbor ran out of memory.
    explicit CborItem(cbor_item_t* item);
    CborItem(CborItem&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
    CborItem& operator=(CborItem&& other) noexcept;
    CborItem(const CborItem&) = delete;
    CborItem& operator=(const CborItem&) = delete;
    ~CborItem();

    cbor_item_t* get() const noexcept { return item_; }

  private:
    cbor_item_t* item_ = nullptr;
};

// Decodes exactly one definite-length item filling all of `data`; INVALID_CBOR otherwise.
CborItem decode(ByteView data);

Bytes encode(const CborItem& item);
// One item of a decoded request as it was sent (libcbor keeps the widths it read).
Bytes encode(const cbor_item_t* item);

// Readers of one item; a different type refuses with CBOR_UNEXPECTED_TYPE.
std::uint64_t read_unsigned(const cbor_item_t* item);
std::int64_t read_integer(const cbor_item_t* item);
Bytes read_bytes(const cbor_item_t* item);
std::string read_text(const cbor_item_t* item);
bool read_bool(const cbor_item_t* item);

// The entries of a map whose keys are integers (command parameters, COSE keys). A key of
// another type refuses with CBOR_UNEXPECTED_TYPE, a repeated key with INVALID_CBOR.
std::map<std::int64_t, const cbor_item_t*> integer_keyed_entries(const cbor_item_t* map);
// The same for a map whose keys are texts (entities, options, credential descriptors).
std::map<std::string, const cbor_item_t*> text_keyed_entries(const cbor_item_t* map);

// The parameters of one command: absent (no bytes) or a map with integer keys. Keys this
// authenticator does not know are ignored, as later versions of the protocol may add some.
class Parameters {
  public:
    static Parameters parse(ByteView data);

    const cbor_item_t* find(std::int64_t key) const;
    std::optional<std::uint64_t> unsigned_value(std::int64_t key) const;
    std::optional<Bytes> bytes_value(std::int64_t key) const;
    std::optional<std::string> text_value(std::int64_t key) const;

  private:
    CborItem root_;
    std::map<std::int64_t, const cbor_item_t*> entries_;
};

CborItem cbor_integer(std::int64_t value);
CborItem cbor_unsigned(std::uint64_t value);
CborItem cbor_bytes(ByteView value);
CborItem cbor_text(std::string_view value);
CborItem cbor_bool(bool value);
CborItem cbor_array(std::vector<CborItem> elements);

// Collects the entries of a map and builds it with its keys in canonical order.
class CborMapBuilder {
  public:
    CborMapBuilder& add(std::int64_t key, CborItem value);
    CborMapBuilder& add(std::string_view key, CborItem value);
    CborItem build();

  private:
    std::vector<std::pair<CborItem, CborItem>> entries_;
};

}  // namespace quillbox::sim::ctap2
