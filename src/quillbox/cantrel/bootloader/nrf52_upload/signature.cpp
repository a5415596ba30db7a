/*
 * Checks an ECDSA P-256/SHA-256 signature. Decodes the key's DER public key and requires an EC key
 * on prime256v1. Converts the raw 64-byte r||s into a DER ECDSA-Sig-Value and runs OpenSSL's
 * one-shot digest verify over the message.
 */
#include "quillbox/cantrel/bootloader/nrf52_upload/signature.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "quillbox/errors.hpp"

namespace quillbox::cantrel::nrf52 {

namespace {

constexpr std::size_t SIGNATURE_LENGTH = 64;
constexpr std::size_t HALF = SIGNATURE_LENGTH / 2;

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// d2i_PUBKEY advances only the local pointer. A key that fails to parse, is not EC, or whose group
// is unreadable or not prime256v1 throws ValueError naming the key.
PublicKey decode(const SignatureKey& key) {
    const unsigned char* der = key.public_key.data();
    PublicKey decoded(d2i_PUBKEY(nullptr, &der, static_cast<long>(key.public_key.size())),
                      EVP_PKEY_free);
    char group[64] = {};
    if (!decoded || EVP_PKEY_get_base_id(decoded.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_group_name(decoded.get(), group, sizeof(group), nullptr) != 1 ||
        std::string_view(group) != "prime256v1")
        throw ValueError("The signature key " + key.name + " is not a P-256 public key");
    return decoded;
}

// The signature in the DER form that OpenSSL verifies.
Bytes to_der(ByteView signature) {
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    // BN_bin2bn reads big-endian, so each 32-byte half becomes an unsigned integer; leading zero
    // bytes are allowed.
    BIGNUM* r = BN_bin2bn(signature.data(), HALF, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + HALF, HALF, nullptr);
    // ECDSA_SIG_set0 takes r and s only on success; otherwise they are freed here (BN_free accepts
    // null) and bad_alloc is thrown.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        throw std::bad_alloc();
    }
    // The first call, with no output, returns the encoded length; the second writes the encoding
    // and advances out. The DER length varies, at most 72 bytes, because each integer drops
    // leading zeros and gains a 0x00 when its high bit is set.
    int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_ECDSA_SIG(sig.get(), &out);
    return der;
}

}  // namespace

bool verify(const SignatureKey& key, ByteView signature, ByteView message) {
    if (signature.size() != SIGNATURE_LENGTH)
        throw ValueError("Invalid signature length: " + std::to_string(signature.size()) +
                         " bytes instead of 64");
    auto public_key = decode(key);
    auto der = to_der(signature);
    // The context and the key are freed by their unique_ptrs on every exit, including throws.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, public_key.get()) != 1)
        throw std::bad_alloc();
    // EVP_DigestVerify hashes the message with SHA-256 itself; only a result of 1 counts, so a
    // mismatch (0) and an error (negative) both give false.
    return EVP_DigestVerify(context.get(), der.data(), der.size(), message.data(),
                            message.size()) == 1;
}

}  // namespace quillbox::cantrel::nrf52
