#pragma once
// The WebAuthn entities in CTAP2 requests and answers: relying party, user, credential
// descriptor, and a credential's public key as a COSE_Key.

#include <optional>
#include <string>

#include "sim/core/ctap2/cbor.hpp"
#include "sim/core/ctap2/credential_store.hpp"

namespace quillbox::sim::ctap2 {

// What the authenticator keeps of a user name or display name at most; longer ones are cut.
inline constexpr std::size_t MAX_NAME_BYTES = 64;
inline constexpr std::size_t MAX_USER_ID_BYTES = 64;

struct RpEntity {
    std::string id;
    std::optional<std::string> name;
};

// Each refuses a missing member with MISSING_PARAMETER and a wrong type with
// CBOR_UNEXPECTED_TYPE; names are cut to MAX_NAME_BYTES.
RpEntity read_rp(const cbor_item_t* item);
UserEntity read_user(const cbor_item_t* item);
// The id of a credential descriptor ({"id", "type"}).
Bytes read_credential_id(const cbor_item_t* item);

CborItem rp_to_cbor(const RelyingParty& party);
CborItem user_to_cbor(const UserEntity& user);
CborItem credential_descriptor(ByteView id);
// An ES256 (ECDSA P-256 with SHA-256) public key.
CborItem cose_es256_key(ByteView x, ByteView y);

}  // namespace quillbox::sim::ctap2
