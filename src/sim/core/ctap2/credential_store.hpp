#pragma once
// The discoverable credentials of the authenticator: what a relying party and its user are
// known by, and the credential's id and public key. They survive power cycles and go with a
// reset. The authenticator signs no assertions, so a credential's private key is not kept.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::ctap2 {

struct UserEntity {
    Bytes id;
    std::optional<std::string> name;
    std::optional<std::string> display_name;
};

struct DiscoverableCredential {
    std::string rp_id;
    std::optional<std::string> rp_name;
    UserEntity user;
    Bytes id;
    Bytes public_x;
    Bytes public_y;
};

// A relying party as the store lists it: its id and the name its first credential gave.
struct RelyingParty {
    std::string id;
    std::optional<std::string> name;
};

class CredentialStore {
  public:
    static constexpr std::size_t ID_SIZE = 32;

    explicit CredentialStore(std::size_t capacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t count() const { return credentials_.size(); }
    std::size_t remaining() const { return capacity_ - credentials_.size(); }

    // A new credential with a fresh id and key pair. It replaces the party's credential for the
    // same user id; otherwise it needs room (none when the store is full).
    std::optional<DiscoverableCredential> create(const std::string& rp_id,
                                                 const std::optional<std::string>& rp_name,
                                                 const UserEntity& user);

    const DiscoverableCredential* find(ByteView id) const;
    DiscoverableCredential* find(ByteView id);
    // Whether a credential of that id was there.
    bool remove(ByteView id);

    // Every party with a credential, in the order of their first credential.
    std::vector<RelyingParty> parties() const;
    // The ids of a party's credentials, the party given by the SHA-256 of its id.
    std::vector<Bytes> ids_of_party(ByteView rp_id_hash) const;

    void clear() { credentials_.clear(); }

  private:
    std::size_t capacity_;
    std::vector<DiscoverableCredential> credentials_;
};

// SHA-256 of a relying party id, as authenticator data and credential management name a party.
Bytes rp_id_hash(const std::string& rp_id);

// `text` cut to at most `limit` bytes without splitting a UTF-8 character, as an authenticator
// may store long names.
std::string truncated_utf8(const std::string& text, std::size_t limit);

}  // namespace quillbox::sim::ctap2
