/*
 * Gives the test platform the crypto of PIN/UV auth protocols 1 and 2 on OpenSSL, and throws
 * std::runtime_error when any step fails. PlatformProtocol::agree must run first. It does ECDH
 * from a fresh P-256 key and stores the shared secret that encrypt, decrypt and the one-argument
 * authenticate then read. The version fixes how that secret is laid out and how each of those
 * steps uses it.
 */
#include "platform_crypto.hpp"

#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "cbor_writer.hpp"

namespace test_platform {

namespace {

// The OpenSSL calls wrapped here report success as 1, so any other result, 0 or negative, becomes
// an exception that names the step.
void check(int result, const char* what) {
    if (result != 1)
        throw std::runtime_error(std::string("test platform: ") + what);
}

// Finds a COSE_Key coordinate by its label. libcbor keeps a negative integer n as the unsigned
// value -1 - n, so label -2 is stored as 1 and is turned back into -1 - 1 = -2 before the compare.
// The value is read as a byte string, and a missing label throws.
Bytes item_bytes(const cbor_item_t* map, std::int64_t label) {
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        const cbor_pair& pair = cbor_map_handle(map)[i];
        const auto key = static_cast<std::int64_t>(cbor_get_int(pair.key));
        if ((cbor_isa_negint(pair.key) ? -1 - key : key) == label) {
            return Bytes(cbor_bytestring_handle(pair.value),
                         cbor_bytestring_handle(pair.value) + cbor_bytestring_length(pair.value));
        }
    }
    throw std::runtime_error("test platform: COSE_Key lacks a coordinate");
}

}  // namespace

Bytes sha256(ByteView data) {
    Bytes digest(32);
    check(EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr),
          "SHA-256");
    return digest;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
    Bytes mac(32);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             mac.data(), &length) == nullptr) {
        throw std::runtime_error("test platform: HMAC");
    }
    return mac;
}

// With at most 32 bytes wanted, one expand block is enough: PRK = HMAC(salt, key), then T(1) =
// HMAC(PRK, info || 0x01), cut to length.
Bytes hkdf_sha256(ByteView salt, ByteView key, std::string_view info, std::size_t length) {
    if (length > 32)
        throw std::invalid_argument("test platform: HKDF output too long");
    const Bytes pseudo_random_key = hmac_sha256(salt, key);
    Bytes block(info.begin(), info.end());
    block.push_back(0x01);
    Bytes output = hmac_sha256(pseudo_random_key, block);
    output.resize(length);
    return output;
}

Bytes aes256_cbc(bool encrypt, ByteView key, ByteView iv, ByteView data) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    check(EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                            encrypt ? 1 : 0),
          "AES init");
    // Padding is off, so data must be a whole number of 16-byte blocks or the final step fails and
    // check throws. The output has the same size as the input.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    Bytes output(data.size());
    int length = 0;
    check(EVP_CipherUpdate(context.get(), output.data(), &length, data.data(),
                           static_cast<int>(data.size())),
          "AES update");
    int final_length = 0;
    check(EVP_CipherFinal_ex(context.get(), output.data() + length, &final_length), "AES final");
    return output;
}

PlatformProtocol::PlatformProtocol(int version) : version_(version) {}

PlatformProtocol::~PlatformProtocol() = default;

Bytes PlatformProtocol::agree(const cbor_item_t* authenticator_key) {
    key_.reset(EVP_EC_gen("P-256"));
    if (!key_)
        throw std::runtime_error("test platform: key generation");

    // The authenticator's point goes into a key that copies the curve from ours.
    Bytes point{0x04};
    const Bytes x = item_bytes(authenticator_key, -2);
    const Bytes y = item_bytes(authenticator_key, -3);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    std::unique_ptr<EVP_PKEY, Free> peer(EVP_PKEY_new());
    check(EVP_PKEY_copy_parameters(peer.get(), key_.get()), "copy curve");
    check(EVP_PKEY_set1_encoded_public_key(peer.get(), point.data(), point.size()), "peer point");

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key_.get(), nullptr), &EVP_PKEY_CTX_free);
    check(EVP_PKEY_derive_init(context.get()), "ECDH init");
    check(EVP_PKEY_derive_set_peer(context.get(), peer.get()), "ECDH peer");
    Bytes z(32);
    std::size_t length = z.size();
    check(EVP_PKEY_derive(context.get(), z.data(), &length), "ECDH");

    if (version_ == 1) {
        shared_secret_ = sha256(z);
    } else {
        // Version 2 derives both keys from z with a 32-byte zero salt. Bytes 0-31 of the secret
        // are the HMAC key and bytes 32-63 the AES key that encrypt and decrypt slice off.
        const Bytes salt(32, 0);
        shared_secret_ = hkdf_sha256(salt, z, "CTAP2 HMAC key", 32);
        const Bytes aes_key = hkdf_sha256(salt, z, "CTAP2 AES key", 32);
        shared_secret_.insert(shared_secret_.end(), aes_key.begin(), aes_key.end());
    }

    Bytes own_point(65);
    std::size_t own_length = 0;
    check(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                          own_point.data(), own_point.size(), &own_length),
          "own point");
    // The encoded point is uncompressed, 0x04 || x || y in 65 bytes, so x is bytes 1-32 and y is
    // bytes 33-64.
    return cose_key(ByteView(own_point).subspan(1, 32), ByteView(own_point).subspan(33, 32));
}

// Version 1 uses a zero IV and the whole 32-byte secret as the AES key. Version 2 prepends a
// random 16-byte IV, so 32 bytes of plaintext come out as 48.
Bytes PlatformProtocol::encrypt(ByteView plaintext) const {
    if (version_ == 1)
        return aes256_cbc(true, shared_secret_, Bytes(16, 0), plaintext);
    Bytes iv(16);
    check(RAND_bytes(iv.data(), static_cast<int>(iv.size())), "random IV");
    const Bytes ciphertext = aes256_cbc(true, ByteView(shared_secret_).subspan(32), iv, plaintext);
    iv.insert(iv.end(), ciphertext.begin(), ciphertext.end());
    return iv;
}

Bytes PlatformProtocol::decrypt(ByteView ciphertext) const {
    if (version_ == 1)
        return aes256_cbc(false, shared_secret_, Bytes(16, 0), ciphertext);
    return aes256_cbc(false, ByteView(shared_secret_).subspan(32), ciphertext.first(16),
                      ciphertext.subspan(16));
}

Bytes PlatformProtocol::authenticate(ByteView key, ByteView message) const {
    // Version 1 MACs with the whole key and keeps the first 16 bytes. Version 2 uses only the
    // first 32 bytes of the key, which in its shared secret is the HMAC half, and keeps all 32.
    Bytes mac = hmac_sha256(version_ == 1 ? key : key.first(32), message);
    if (version_ == 1)
        mac.resize(16);
    return mac;
}

// Labels 1, 3, -1, -2 and -3 are kty, alg, crv, x and y, and the values 2 and 1 pick an EC2 key on
// P-256.
Bytes cose_key(ByteView x, ByteView y, std::int64_t alg) {
    using namespace cbor_writer;
    return map({{integer(1), integer(2)},
                {integer(3), integer(alg)},
                {integer(-1), integer(1)},
                {integer(-2), bytes(x)},
                {integer(-3), bytes(y)}});
}

}  // namespace test_platform
