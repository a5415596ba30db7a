/*
 * Reads the WebAuthn entities of CTAP2 requests from text-keyed CBOR maps and writes those of
 * answers as CBOR maps. The readers share three helpers: member() gives null for an absent key,
 * required_member() turns absence into MISSING_PARAMETER, and optional_name() cuts names to
 * MAX_NAME_BYTES without splitting a UTF-8 character. The writers leave out an absent optional
 * name instead of writing a null.
 */
#include "sim/core/ctap2/entities.hpp"

#include "sim/core/ctap2/cose.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {

constexpr std::string_view PUBLIC_KEY_TYPE = "public-key";

const cbor_item_t* member(const std::map<std::string, const cbor_item_t*>& entries,
                          const std::string& name) {
    const auto found = entries.find(name);
    return found == entries.end() ? nullptr : found->second;
}

const cbor_item_t* required_member(const std::map<std::string, const cbor_item_t*>& entries,
                                   const std::string& name) {
    const cbor_item_t* item = member(entries, name);
    if (item == nullptr)
        throw CommandError(status::MISSING_PARAMETER);
    return item;
}

std::optional<std::string> optional_name(const std::map<std::string, const cbor_item_t*>& entries,
                                         const std::string& name) {
    const cbor_item_t* item = member(entries, name);
    if (item == nullptr)
        return std::nullopt;
    // A 100-byte name keeps at most 64 bytes, or fewer if the cut would fall inside a character.
    return truncated_utf8(read_text(item), MAX_NAME_BYTES);
}

}  // namespace

RpEntity read_rp(const cbor_item_t* item) {
    const auto entries = text_keyed_entries(item);
    return {read_text(required_member(entries, "id")), optional_name(entries, "name")};
}

UserEntity read_user(const cbor_item_t* item) {
    const auto entries = text_keyed_entries(item);
    Bytes id = read_bytes(required_member(entries, "id"));
    // A user id must be 1 to 64 bytes; an empty or longer one is refused with INVALID_PARAMETER
    // rather than truncated.
    if (id.empty() || id.size() > MAX_USER_ID_BYTES)
        throw CommandError(status::INVALID_PARAMETER);
    return {std::move(id), optional_name(entries, "name"), optional_name(entries, "displayName")};
}

Bytes read_credential_id(const cbor_item_t* item) {
    const auto entries = text_keyed_entries(item);
    // Only the type "public-key" is accepted; a descriptor of any other type is refused rather
    // than skipped.
    if (read_text(required_member(entries, "type")) != PUBLIC_KEY_TYPE)
        throw CommandError(status::INVALID_PARAMETER);
    return read_bytes(required_member(entries, "id"));
}

CborItem rp_to_cbor(const RelyingParty& party) {
    CborMapBuilder map;
    map.add("id", cbor_text(party.id));
    if (party.name)
        map.add("name", cbor_text(*party.name));
    return map.build();
}

CborItem user_to_cbor(const UserEntity& user) {
    CborMapBuilder map;
    map.add("id", cbor_bytes(user.id));
    if (user.name)
        map.add("name", cbor_text(*user.name));
    if (user.display_name)
        map.add("displayName", cbor_text(*user.display_name));
    return map.build();
}

CborItem credential_descriptor(ByteView id) {
    return CborMapBuilder()
        .add("id", cbor_bytes(id))
        .add("type", cbor_text(PUBLIC_KEY_TYPE))
        .build();
}

// Writes key type EC2, algorithm ES256 and curve P-256 under their COSE labels, followed by the
// two coordinates as given.
CborItem cose_es256_key(ByteView x, ByteView y) {
    return CborMapBuilder()
        .add(cose::KTY, cbor_integer(cose::KTY_EC2))
        .add(cose::ALG, cbor_integer(cose::ALG_ES256))
        .add(cose::CRV, cbor_integer(cose::CRV_P256))
        .add(cose::X, cbor_bytes(x))
        .add(cose::Y, cbor_bytes(y))
        .build();
}

}  // namespace quillbox::sim::ctap2
