#pragma once
// Everything the virtual authenticator remembers: what it tells about itself, its PIN, its
// discoverable credentials and the PIN protocols it offers with their RAM-only keys and tokens.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/core/ctap2/credential_store.hpp"
#include "sim/core/ctap2/options.hpp"
#include "sim/core/ctap2/pin_protocol.hpp"
#include "sim/core/ctap2/pin_store.hpp"

namespace quillbox::sim::ctap2 {

// What a pinUvAuthToken may be used for.
namespace permission {
inline constexpr std::uint64_t MAKE_CREDENTIAL = 0x01;
inline constexpr std::uint64_t GET_ASSERTION = 0x02;
inline constexpr std::uint64_t CREDENTIAL_MANAGEMENT = 0x04;
}  // namespace permission

class Authenticator {
  public:
    explicit Authenticator(const AuthenticatorOptions& options);

    const std::array<std::uint8_t, 16>& aaguid() const { return aaguid_; }
    std::uint64_t firmware_version() const { return firmware_version_; }
    std::uint64_t max_msg_size() const { return max_msg_size_; }

    PinStore& pin() { return pin_; }
    const PinStore& pin() const { return pin_; }

    // The offered protocols, in the authenticator's order of preference.
    const std::vector<std::unique_ptr<PinProtocol>>& protocols() const { return protocols_; }
    // The offered protocol of that version; refuses any other with INVALID_PARAMETER.
    PinProtocol& protocol(std::uint64_t version) const;

    // Whether it answers authenticatorCredentialManagement (and lists "credMgmt").
    bool credential_management() const { return credential_management_; }
    CredentialStore& credentials() { return credentials_; }
    const CredentialStore& credentials() const { return credentials_; }

    // Invalidates every token handed out (a new token per protocol, with no permissions).
    void reset_tokens();
    // The permissions of the token just issued.
    void grant(std::uint64_t permissions) { token_permissions_ = permissions; }
    // Whether `pin_uv_auth_param` authenticates `message` with the current token of that protocol
    // and the token holds all of `permissions`.
    bool token_allows(std::uint64_t protocol_version, ByteView message, ByteView pin_uv_auth_param,
                      std::uint64_t permissions) const;

    // What a credential enumeration has still to hand out, one item per get-next request. Any
    // command other than credential management ends an enumeration.
    std::vector<RelyingParty>& pending_parties() { return pending_parties_; }
    std::vector<Bytes>& pending_credentials() { return pending_credentials_; }
    void end_enumerations();
    // What a power loss forgets: mismatch count, key-agreement keys, tokens.
    void power_cycle();
    // What authenticatorReset forgets: the PIN, the credentials and everything of the power-up.
    void factory_reset();

  private:
    std::array<std::uint8_t, 16> aaguid_;
    std::uint64_t firmware_version_;
    std::uint64_t max_msg_size_;
    PinStore pin_;
    std::vector<std::unique_ptr<PinProtocol>> protocols_;
    std::uint64_t token_permissions_ = 0;
    bool credential_management_;
    CredentialStore credentials_;
    std::vector<RelyingParty> pending_parties_;
    std::vector<Bytes> pending_credentials_;
};

}  // namespace quillbox::sim::ctap2
