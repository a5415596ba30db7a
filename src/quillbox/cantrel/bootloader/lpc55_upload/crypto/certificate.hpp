#pragma once
// X.509 certificates (DER) and RSA public keys of SB2.1 certificate blocks, over OpenSSL 3.

#include <memory>
#include <string>
#include <string_view>

#include "quillbox/bytes.hpp"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace quillbox::lpc55 {

class PublicKeyRsa {
  public:
    // Takes ownership of an RSA key.
    explicit PublicKeyRsa(EVP_PKEY* key);

    // Whether `signature` is a PKCS#1 v1.5 signature of `data` with `algorithm` (a label of
    // EnumHashAlgorithm) under this key; a wrong signature is false, not a failure.
    bool verify_signature(ByteView signature, ByteView data,
                          std::string_view algorithm = "sha256") const;
    // SHA-256 over the modulus and then the public exponent, each big-endian in the fewest bytes.
    Bytes key_hash() const;
    // The modulus length in bytes.
    std::size_t size() const;

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    std::shared_ptr<EVP_PKEY> key_;
};

class Certificate {
  public:
    // DER only, possibly followed by zero bytes. SPSDKError "Cannot load certificate: ({reason})".
    static Certificate parse(ByteView data);

    // X.509 version number: 3 for a v3 certificate.
    long version() const;
    Bytes signature() const;
    // The hash its signature algorithm names, as a label of EnumHashAlgorithm (lower case);
    // SPSDKValueError when it names none of them.
    std::string signature_hash() const;
    // SPSDKError "Unsupported Certificate public key: {type}" for anything but RSA.
    PublicKeyRsa get_public_key() const;
    // Whether the issuer's key verifies this certificate's signature over its to-be-signed part.
    // Only SHA-256 and stronger are accepted: a weaker hash fails with SPSDKValueError.
    bool validate(const Certificate& issuer) const;
    bool self_signed() const { return validate(*this); }
    Bytes public_key_hash() const { return get_public_key().key_hash(); }
    // The DER length rounded up to a multiple of 4.
    std::size_t raw_size() const;
    const Bytes& der() const noexcept { return der_; }
    // "Subject: ..., Issuer: ..., Serial: ..." for messages.
    std::string description() const;

  private:
    struct Free {
        void operator()(X509* certificate) const;
    };
    Certificate(std::shared_ptr<X509> certificate, Bytes der)
        : certificate_(std::move(certificate)), der_(std::move(der)) {}

    std::shared_ptr<X509> certificate_;
    Bytes der_;
};

}  // namespace quillbox::lpc55
