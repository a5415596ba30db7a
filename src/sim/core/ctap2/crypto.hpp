#pragma once
// The cryptography of the PIN protocols, over OpenSSL 3 EVP. Failures of OpenSSL itself throw
// quillbox::Error; results that are secret come back in wiped buffers.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <openssl/evp.h>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim::ctap2::crypto {

inline constexpr std::size_t AES_BLOCK_SIZE = 16;
inline constexpr std::size_t P256_COORDINATE_SIZE = 32;

Bytes random_bytes(std::size_t count);
SecureBytes sha256(ByteView data);
SecureBytes hmac_sha256(ByteView key, ByteView data);
SecureBytes hkdf_sha256(ByteView salt, ByteView key, std::string_view info, std::size_t length);

// AES-256-CBC without padding; the input must be whole blocks.
Bytes aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext);
SecureBytes aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext);

// Constant-time comparison; buffers of different lengths differ.
bool same_secret(ByteView a, ByteView b);

// A P-256 key pair for ECDH.
class P256KeyPair {
  public:
    static P256KeyPair generate();

    Bytes x() const;
    Bytes y() const;

    // The x coordinate of the shared point with the peer's public key, or none when (x, y) is not
    // a point of the curve.
    std::optional<SecureBytes> shared_x(ByteView peer_x, ByteView peer_y) const;

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    explicit P256KeyPair(EVP_PKEY* key) : key_(key) {}
    Bytes public_point() const;

    std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace quillbox::sim::ctap2::crypto
