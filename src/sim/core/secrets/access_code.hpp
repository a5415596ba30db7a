#pragma once
// The passphrase ("code") that guards the whole app in the older way: while one is set, every
// SELECT hands out a fresh challenge, and the app refuses its commands until the host has
// answered that challenge with VALIDATE. A new SELECT asks for a new answer.

#include <optional>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "sim/core/secrets/otp.hpp"

namespace quillbox::sim::secrets {

class AccessCode {
  public:
    static constexpr std::size_t CHALLENGE_SIZE = 8;

    bool is_set() const { return key_.has_value(); }
    HashAlgorithm algorithm() const { return algorithm_; }
    // Whether commands may run: no code, or the current challenge was answered.
    bool open() const { return !is_set() || validated_; }
    bool challenge_pending() const { return challenge_.has_value(); }

    // The host proved it holds the key when it set it, so the session counts as validated.
    void set(HashAlgorithm algorithm, ByteView key);
    void clear();

    // On SELECT: the challenge to hand out, when a code is set.
    std::optional<Bytes> new_challenge();

    // Checks the host's answer to the pending challenge; the challenge is used up either way.
    // On success returns the key's own answer to the host's challenge.
    std::optional<SecureBytes> validate(ByteView response, ByteView host_challenge);

    // Power-off or reset: nothing validated, no challenge pending.
    void end_session();

  private:
    std::optional<SecureBytes> key_;
    HashAlgorithm algorithm_ = HashAlgorithm::Sha1;
    std::optional<Bytes> challenge_;
    bool validated_ = false;
};

}  // namespace quillbox::sim::secrets
