#pragma once
// The two PIN/UV auth protocols an authenticator offers the platform: each owns a key-agreement
// key pair and a pinUvAuthToken that live in RAM only, and defines how the secret shared with
// the platform is derived and how data is encrypted and authenticated with it.

#include <cstdint>
#include <memory>
#include <optional>

#include <cbor.h>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "sim/core/ctap2/cbor.hpp"
#include "sim/core/ctap2/crypto.hpp"

namespace quillbox::sim::ctap2 {

class PinProtocol {
  public:
    virtual ~PinProtocol() = default;

    virtual std::uint8_t version() const = 0;

    // A new key-agreement key: at power-up, after a reset and after a wrong PIN.
    void regenerate();
    // A new pinUvAuthToken, which invalidates every token handed out before.
    void reset_token();

    // The key-agreement public key as a COSE_Key (ECDH-ES+HKDF-256 on P-256).
    CborItem public_key() const;

    // The secret shared with the platform whose COSE_Key is given; refuses a malformed key or a
    // point off the curve with INVALID_PARAMETER.
    SecureBytes decapsulate(const cbor_item_t* platform_key) const;

    virtual Bytes encrypt(const SecureBytes& shared_secret, ByteView plaintext) const = 0;
    // None when the ciphertext cannot be of this protocol (not whole blocks, no IV).
    virtual std::optional<SecureBytes> decrypt(const SecureBytes& shared_secret,
                                               ByteView ciphertext) const = 0;
    // Whether `signature` authenticates `message` under `key` (a shared secret or a token).
    virtual bool verify(ByteView key, ByteView message, ByteView signature) const = 0;

    // Whether `signature` authenticates `message` under the current token.
    bool verify_with_token(ByteView message, ByteView signature) const {
        return verify(token_.view(), message, signature);
    }

    // The current token, encrypted for the platform.
    Bytes encrypted_token(const SecureBytes& shared_secret) const {
        return encrypt(shared_secret, token_.view());
    }

  protected:
    PinProtocol();

    // The shared secret from the x coordinate of the ECDH point.
    virtual SecureBytes kdf(const SecureBytes& shared_x) const = 0;

  private:
    std::optional<crypto::P256KeyPair> key_agreement_;
    SecureBytes token_;
};

// Protocol 1 or 2; none for a version this authenticator does not know.
std::unique_ptr<PinProtocol> make_pin_protocol(std::uint64_t version);

}  // namespace quillbox::sim::ctap2
