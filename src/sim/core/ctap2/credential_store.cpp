/*
 * Keeps discoverable credentials in a vector bounded by a capacity and answers lookups by
 * credential id or by the SHA-256 of a relying-party id. create() is the only path that adds
 * entries. It keeps at most one credential per relying party and user id by replacing the old one,
 * and it refuses only when there is no match and the store is full. find() and remove() compare
 * whole ids, so a prefix never matches. parties() and ids_of_party() scan the vector in insertion
 * order.
 */
#include "sim/core/ctap2/credential_store.hpp"

#include <algorithm>
#include <utility>

#include "sim/core/ctap2/crypto.hpp"

namespace quillbox::sim::ctap2 {

// The id's bytes are hashed as they stand, so ids that differ only in letter case hash
// differently.
Bytes rp_id_hash(const std::string& rp_id) {
    const SecureBytes digest =
        crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(rp_id.data()), rp_id.size()));
    return Bytes(digest.bytes().begin(), digest.bytes().end());
}

std::string truncated_utf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // Because text is longer than limit here, text[limit] exists. Example: limit 1 over the bytes
    // C3 A9 finds A9 to be a continuation byte, backs off to 0 and returns an empty string.
    std::size_t end = limit;
    // Back off continuation bytes so that the cut falls before a character's first byte.
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::optional<DiscoverableCredential> CredentialStore::create(
    const std::string& rp_id, const std::optional<std::string>& rp_name, const UserEntity& user) {
    const auto same_user = std::find_if(
        credentials_.begin(), credentials_.end(), [&](const DiscoverableCredential& stored) {
            return stored.rp_id == rp_id && stored.user.id == user.id;
        });
    if (same_user == credentials_.end() && remaining() == 0)
        return std::nullopt;
    // The id and key are made before the old credential is erased, so a throw here leaves the
    // store unchanged. A replacement goes to the end of the vector, which can move its party later
    // in parties().
    const auto key = crypto::P256KeyPair::generate();
    DiscoverableCredential credential{rp_id,   rp_name, user, crypto::random_bytes(ID_SIZE),
                                      key.x(), key.y()};
    if (same_user != credentials_.end())
        credentials_.erase(same_user);
    credentials_.push_back(credential);
    return credential;
}

const DiscoverableCredential* CredentialStore::find(ByteView id) const {
    const auto found =
        std::find_if(credentials_.begin(), credentials_.end(), [&](const auto& credential) {
            return std::equal(credential.id.begin(), credential.id.end(), id.begin(), id.end());
        });
    return found == credentials_.end() ? nullptr : &*found;
}

DiscoverableCredential* CredentialStore::find(ByteView id) {
    return const_cast<DiscoverableCredential*>(std::as_const(*this).find(id));
}

bool CredentialStore::remove(ByteView id) {
    const DiscoverableCredential* found = find(id);
    if (found == nullptr)
        return false;
    // Turns the pointer back into an index, which works because vector storage is contiguous.
    credentials_.erase(credentials_.begin() + (found - credentials_.data()));
    return true;
}

std::vector<RelyingParty> CredentialStore::parties() const {
    std::vector<RelyingParty> parties;
    for (const auto& credential : credentials_) {
        const bool listed = std::any_of(parties.begin(), parties.end(), [&](const auto& party) {
            return party.id == credential.rp_id;
        });
        if (!listed)
            parties.push_back({credential.rp_id, credential.rp_name});
    }
    return parties;
}

std::vector<Bytes> CredentialStore::ids_of_party(ByteView hash) const {
    std::vector<Bytes> ids;
    for (const auto& credential : credentials_) {
        const Bytes own = rp_id_hash(credential.rp_id);
        if (std::equal(own.begin(), own.end(), hash.begin(), hash.end()))
            ids.push_back(credential.id);
    }
    return ids;
}

}  // namespace quillbox::sim::ctap2
