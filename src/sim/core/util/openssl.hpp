#pragma once
// OpenSSL 3 primitives for the simulator's firmware image writer and its virtual bootloaders:
// keys, certificates, signatures, AES key wrap, AES blocks, HMAC and hashes. Only primitives live
// here: every reading or writing of an image format stays with its own owner, so that two of
// them never share a misreading. Failures of OpenSSL throw quillbox::Error.

#include <memory>
#include <optional>
#include <string>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace quillbox::sim::ossl {

Bytes random_bytes(std::size_t count);
Bytes sha256(ByteView data);
Bytes hmac_sha256(ByteView key, ByteView data);
// Constant-time comparison; buffers of different lengths differ.
bool same(ByteView a, ByteView b);

// RFC 3394 AES key wrap with the default integrity value; the KEK is 32 bytes.
Bytes aes256_wrap(ByteView kek, ByteView key);
// Absent when the integrity check fails (another KEK, or data that was never wrapped).
std::optional<SecureBytes> aes256_unwrap(ByteView kek, ByteView wrapped);
// AES-256 applied to whole 16-byte blocks, each on its own (ECB): the raw block cipher.
Bytes aes256_encrypt_blocks(ByteView key, ByteView blocks);

// An asymmetric key (private or public).
class Key {
  public:
    Key() = default;
    explicit Key(EVP_PKEY* key);  // takes ownership
    static Key generate_rsa(int bits = 2048);
    // A private key in PEM form (PKCS#8, unencrypted).
    static Key from_private_pem(const std::string& pem);
    std::string private_pem() const;

    EVP_PKEY* get() const noexcept { return key_.get(); }
    explicit operator bool() const noexcept { return key_ != nullptr; }
    bool is_rsa() const;
    // RSA modulus and public exponent, big-endian in the fewest bytes.
    Bytes rsa_modulus() const;
    Bytes rsa_exponent() const;

    // PKCS#1 v1.5 signature with SHA-256.
    Bytes sign_sha256(ByteView data) const;
    bool verify_sha256(ByteView signature, ByteView data) const;

  private:
    std::shared_ptr<EVP_PKEY> key_;
};

// A parsed X.509 certificate.
class Certificate {
  public:
    // Absent for bytes that are not one DER certificate (trailing bytes are refused).
    static std::optional<Certificate> from_der(ByteView der);
    // A v3 certificate for `subject_key`, named CN=`subject`, issued by `issuer` and signed
    // with `issuer_key` using `digest` ("SHA256"). Give the subject's own name and key for a
    // self-signed one.
    static Bytes issue(const std::string& subject, const Key& subject_key,
                       const std::string& issuer, const Key& issuer_key, long serial,
                       const std::string& digest = "SHA256");

    int version() const;  // 3 for v3
    Key public_key() const;
    // The digest its signature algorithm names ("SHA256"...), empty when none.
    std::string signature_digest() const;
    std::size_t signature_size() const;
    // Whether `issuer_key` verifies this certificate's signature.
    bool signed_by(const Key& issuer_key) const;

  private:
    explicit Certificate(X509* certificate);
    std::shared_ptr<X509> certificate_;
};

}  // namespace quillbox::sim::ossl
