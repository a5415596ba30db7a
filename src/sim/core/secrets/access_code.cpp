/*
 * Holds the code's key, the pending challenge and whether the session was validated. new_challenge
 * revokes validation before handing out a challenge, and validate uses the challenge up before
 * checking the answer, so each challenge can be answered only once.
 */
#include "sim/core/secrets/access_code.hpp"

namespace quillbox::sim::secrets {

void AccessCode::set(HashAlgorithm algorithm, ByteView key) {
    key_ = SecureBytes(Bytes(key.begin(), key.end()));
    algorithm_ = algorithm;
    challenge_.reset();
    validated_ = true;
}

void AccessCode::clear() {
    key_.reset();
    end_session();
}

std::optional<Bytes> AccessCode::new_challenge() {
    validated_ = false;
    challenge_.reset();
    if (is_set())
        challenge_ = random_bytes(CHALLENGE_SIZE);
    return challenge_;
}

std::optional<SecureBytes> AccessCode::validate(ByteView response, ByteView host_challenge) {
    if (!is_set() || !challenge_)
        return std::nullopt;
    // The challenge is copied and cleared before comparing, so after a wrong answer the host needs
    // a new SELECT.
    const Bytes challenge = *challenge_;
    challenge_.reset();
    const SecureBytes expected = hmac(algorithm_, key_->view(), challenge);
    validated_ = equal_secrets(response, expected.view());
    if (!validated_)
        return std::nullopt;
    return hmac(algorithm_, key_->view(), host_challenge);
}

void AccessCode::end_session() {
    challenge_.reset();
    validated_ = false;
}

}  // namespace quillbox::sim::secrets
