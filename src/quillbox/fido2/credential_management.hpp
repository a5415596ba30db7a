#pragma once
// The discoverable credentials (passkeys) on a key's FIDO2 authenticator, through CTAP 2.1
// credential management as libfido2 speaks it: how many there are and how many more fit, the
// relying parties that hold them, the credentials of one party, deleting one and changing the
// names of its user.
//
// Every request needs the FIDO2 PIN: libfido2 gets a token allowed to manage credentials with
// it, once per request. A wrong PIN is a CtapError CTAP2_ERR_PIN_INVALID (one attempt used),
// CTAP2_ERR_PIN_BLOCKED once no attempt is left, CTAP2_ERR_PIN_AUTH_BLOCKED after three wrong
// PINs until the key is plugged in again. Failures never carry the PIN.
//
// Names come as the key stores them: they may be cut short and need not be valid UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/fido2/device.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::fido2 {

// The key's code (CTAP2_ERR_NO_CREDENTIALS) for a credential or party it does not have.
inline constexpr std::uint8_t NO_CREDENTIALS = 0x2E;

struct CredentialsMetadata {
    std::uint64_t existing = 0;
    std::uint64_t remaining = 0;  // how many more the key has room for, at most
};

struct RelyingParty {
    std::string id;
    std::optional<std::string> name;
};

struct Passkey {
    std::string rp_id;
    Bytes credential_id;
    Bytes user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> display_name;
};

struct PartyPasskeys {
    RelyingParty party;
    std::vector<Passkey> passkeys;
};

// Everything at once: the numbers, and each party with its credentials.
struct PasskeyInventory {
    CredentialsMetadata metadata;
    std::vector<PartyPasskeys> parties;

    // The credential of that id, absent when there is none.
    std::optional<Passkey> find(ByteView credential_id) const;
};

class CredentialManagement {
  public:
    // Whether getInfo offers credential management ("credMgmt", or "credentialMgmtPreview" of
    // keys made before CTAP 2.1 was final).
    static bool supported(const Info& info);
    // Whether the names of a credential's user can be changed ("credMgmt" only).
    static bool can_update_users(const Info& info);

    // Binds to an opened authenticator, which must outlive this object. Throws ValueError
    // "The FIDO2 authenticator at {path} does not support credential management" when getInfo
    // offers none (nothing is sent), or "... has no FIDO2 PIN; set one first" when no PIN is
    // set, as none of the requests can be made without.
    explicit CredentialManagement(Fido2Device& device);

    CredentialsMetadata metadata(const SecureBytes& pin);
    // The parties with credentials; none on a key without any.
    std::vector<RelyingParty> relying_parties(const SecureBytes& pin);
    // The credentials of the party `rp_id`; none when it has none.
    std::vector<Passkey> passkeys(const std::string& rp_id, const SecureBytes& pin);
    PasskeyInventory inventory(const SecureBytes& pin);

    // Deletes the credential; a CtapError NO_CREDENTIALS when the key has none of that id.
    void remove(ByteView credential_id, const SecureBytes& pin);
    // Replaces the names of the credential's user (absent: removed); the user handle stays.
    // Throws ValueError where the key cannot change them (can_update_users).
    void update_user(const Passkey& passkey, const std::optional<std::string>& user_name,
                     const std::optional<std::string>& display_name, const SecureBytes& pin);

  private:
    Fido2Device& device_;
};

}  // namespace quillbox::fido2
