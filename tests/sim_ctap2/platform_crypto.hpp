#pragma once
// The platform's half of PIN/UV auth protocols 1 and 2, written for the tests with OpenSSL and
// apart from the authenticator's code: its own ECDH key import and its own HKDF (RFC 5869 from
// HMAC), checked against the RFC's test vector.

#include <cstdint>
#include <memory>
#include <string_view>

#include <cbor.h>
#include <openssl/evp.h>

#include "quillbox/bytes.hpp"

namespace test_platform {

using quillbox::Bytes;
using quillbox::ByteView;

Bytes sha256(ByteView data);
Bytes hmac_sha256(ByteView key, ByteView data);
// HKDF-SHA-256 with an output of at most 32 bytes.
Bytes hkdf_sha256(ByteView salt, ByteView key, std::string_view info, std::size_t length);
Bytes aes256_cbc(bool encrypt, ByteView key, ByteView iv, ByteView data);

class PlatformProtocol {
  public:
    explicit PlatformProtocol(int version);
    PlatformProtocol(PlatformProtocol&&) noexcept = default;
    PlatformProtocol& operator=(PlatformProtocol&&) noexcept = default;
    ~PlatformProtocol();

    int version() const { return version_; }

    // Agrees on a fresh shared secret with the authenticator's COSE_Key; returns the platform's
    // COSE_Key to send along.
    Bytes agree(const cbor_item_t* authenticator_key);

    const Bytes& shared_secret() const { return shared_secret_; }
    Bytes encrypt(ByteView plaintext) const;
    Bytes decrypt(ByteView ciphertext) const;
    // pinUvAuthParam over `message` under the shared secret, or under a token.
    Bytes authenticate(ByteView message) const { return authenticate(shared_secret_, message); }
    Bytes authenticate(ByteView key, ByteView message) const;

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };

    int version_;
    std::unique_ptr<EVP_PKEY, Free> key_;
    Bytes shared_secret_;
};

// A COSE_Key for ECDH-ES+HKDF-256 on P-256 with the given coordinates.
Bytes cose_key(ByteView x, ByteView y, std::int64_t alg = -25);

}  // namespace test_platform
