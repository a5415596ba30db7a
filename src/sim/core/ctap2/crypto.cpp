/*
 * Wraps OpenSSL 3 for the PIN protocols: random bytes, SHA-256, HMAC-SHA-256, HKDF-SHA-256,
 * AES-256-CBC without padding, a constant-time compare, and P-256 key generation with ECDH. Every
 * OpenSSL object lives in a unique_ptr whose Releaser calls the matching free function, so early
 * returns and throws release it. Any OpenSSL failure goes through require() and throws Error. The
 * exception is a peer point that fails to decode or check, which shared_x reports as none. Results
 * that hold secrets are wrapped in SecureBytes.
 */
#include "sim/core/ctap2/crypto.hpp"

#include <string>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "quillbox/errors.hpp"

namespace quillbox::sim::ctap2::crypto {

namespace {

constexpr const char* CURVE = "prime256v1";
constexpr std::uint8_t UNCOMPRESSED_POINT = 0x04;

// The operation text completes the message, e.g. "OpenSSL failed to compute SHA-256".
void require(bool ok, const char* operation) {
    if (!ok)
        throw Error(std::string("OpenSSL failed to ") + operation);
}

// Turns a C free function into a deleter type, so each alias below pairs one OpenSSL object type
// with its own free function.
template <class T, void (*release)(T*)>
struct Releaser {
    void operator()(T* object) const { release(object); }
};
using CipherContext =
    std::unique_ptr<EVP_CIPHER_CTX, Releaser<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Releaser<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Releaser<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Releaser<EVP_KDF, EVP_KDF_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY, EVP_PKEY_free>>;

// OpenSSL takes parameter buffers as non-const even where it only reads them.
void* mutable_data(ByteView data) {
    return const_cast<std::uint8_t*>(data.data());
}
char* mutable_text(const char* text) {
    return const_cast<char*>(text);
}

// encrypt picks the direction over the same context setup. The checks accept only a 32-byte key, a
// 16-byte IV and whole blocks, e.g. 48 bytes but not 40. Padding is off, so the output is exactly
// as long as the input and the final step writes nothing.
Bytes run_cipher(bool encrypt, ByteView key, ByteView iv, ByteView input) {
    require(key.size() == 32 && iv.size() == AES_BLOCK_SIZE && input.size() % AES_BLOCK_SIZE == 0,
            "accept the AES-256-CBC input");
    CipherContext context(EVP_CIPHER_CTX_new());
    require(context != nullptr, "create a cipher context");
    require(EVP_CipherInit_ex2(context.get(), EVP_aes_256_cbc(), key.data(), iv.data(),
                               encrypt ? 1 : 0, nullptr) == 1,
            "start AES-256-CBC");
    require(EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1, "turn off padding");
    Bytes output(input.size());
    int written = 0;
    // An empty input skips the update, leaves written at 0 and gives an empty output.
    if (!input.empty()) {
        require(EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                                 static_cast<int>(input.size())) == 1,
                "run AES-256-CBC");
    }
    int final_written = 0;
    require(EVP_CipherFinal_ex(context.get(), output.data() + written, &final_written) == 1,
            "finish AES-256-CBC");
    return output;
}

// Builds an EC public key on prime256v1 from an encoded point. It returns null rather than
// throwing when the point is refused, so a bad peer key becomes an ordinary answer.
Pkey public_key_from_point(ByteView point) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, mutable_text(CURVE), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, mutable_data(point),
                                          point.size()),
        OSSL_PARAM_construct_end(),
    };
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    require(context != nullptr, "create a key context");
    require(EVP_PKEY_fromdata_init(context.get()) == 1, "start a key import");
    EVP_PKEY* key = nullptr;
    // Decoding the point checks that it lies on the curve; a refusal means a bad peer key.
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    // The key is owned from here, so it is freed whichever way the function leaves.
    Pkey owned(key);
    PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    require(check != nullptr, "create a key context");
    // A second check of the imported public key; a failure here also counts as a bad peer key.
    if (EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return owned;
}

}  // namespace

Bytes random_bytes(std::size_t count) {
    Bytes bytes(count);
    require(RAND_bytes(bytes.data(), static_cast<int>(count)) == 1, "produce random bytes");
    return bytes;
}

SecureBytes sha256(ByteView data) {
    Bytes digest(32);
    require(
        EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr) == 1,
        "compute SHA-256");
    return SecureBytes(std::move(digest));
}

// Uses the one-shot EVP_Q_mac; unless the reported length is the full 32 bytes, the call counts as
// failed.
SecureBytes hmac_sha256(ByteView key, ByteView data) {
    Bytes mac(32);
    std::size_t length = 0;
    require(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                      data.data(), data.size(), mac.data(), mac.size(), &length) != nullptr &&
                length == mac.size(),
            "compute HMAC-SHA-256");
    return SecureBytes(std::move(mac));
}

// The digest, salt, input key and info go in as parameters of the derive call itself; length sets
// how many bytes are derived.
SecureBytes hkdf_sha256(ByteView salt, ByteView key, std::string_view info, std::size_t length) {
    Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    require(kdf != nullptr, "fetch HKDF");
    KdfContext context(EVP_KDF_CTX_new(kdf.get()));
    require(context != nullptr, "create an HKDF context");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, mutable_text("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutable_data(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutable_data(key), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes output(length);
    require(EVP_KDF_derive(context.get(), output.data(), output.size(), params) == 1,
            "derive with HKDF");
    return SecureBytes(std::move(output));
}

Bytes aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
    return run_cipher(true, key, iv, plaintext);
}

// Decrypted output is wrapped as secret, while encrypted output is returned as plain Bytes.
SecureBytes aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext) {
    return SecureBytes(run_cipher(false, key, iv, ciphertext));
}

bool same_secret(ByteView a, ByteView b) {
    // Sizes are compared first, so buffers of unequal length differ at once; only equal-length
    // contents go through the constant-time compare.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

P256KeyPair P256KeyPair::generate() {
    EVP_PKEY* key = EVP_EC_gen(CURVE);
    require(key != nullptr, "generate a P-256 key");
    return P256KeyPair(key);
}

Bytes P256KeyPair::public_point() const {
    // 65 bytes: the 0x04 prefix of an uncompressed point, then x and y of 32 bytes each. Any other
    // length or prefix throws.
    Bytes point(1 + 2 * P256_COORDINATE_SIZE);
    std::size_t length = 0;
    require(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                            point.size(), &length) == 1 &&
                length == point.size() && point[0] == UNCOMPRESSED_POINT,
            "export a P-256 public key");
    return point;
}

// Bytes 1 to 32 of the exported point.
Bytes P256KeyPair::x() const {
    const Bytes point = public_point();
    return Bytes(point.begin() + 1, point.begin() + 1 + P256_COORDINATE_SIZE);
}

// Bytes 33 to 64 of the exported point.
Bytes P256KeyPair::y() const {
    const Bytes point = public_point();
    return Bytes(point.begin() + 1 + P256_COORDINATE_SIZE, point.end());
}

std::optional<SecureBytes> P256KeyPair::shared_x(ByteView peer_x, ByteView peer_y) const {
    // Coordinates of the wrong length are refused as none before any OpenSSL call.
    if (peer_x.size() != P256_COORDINATE_SIZE || peer_y.size() != P256_COORDINATE_SIZE)
        return std::nullopt;
    // Rebuilds the peer's 65-byte uncompressed point from its two coordinates.
    Bytes point{UNCOMPRESSED_POINT};
    point.insert(point.end(), peer_x.begin(), peer_x.end());
    point.insert(point.end(), peer_y.begin(), peer_y.end());
    const Pkey peer = public_key_from_point(point);
    if (peer == nullptr)
        return std::nullopt;

    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    require(context != nullptr, "create a key context");
    require(EVP_PKEY_derive_init(context.get()) == 1, "start ECDH");
    require(EVP_PKEY_derive_set_peer(context.get(), peer.get()) == 1, "set the ECDH peer");
    // The derived secret must fill exactly 32 bytes, the size of one P-256 coordinate.
    Bytes shared(P256_COORDINATE_SIZE);
    std::size_t length = shared.size();
    require(EVP_PKEY_derive(context.get(), shared.data(), &length) == 1 && length == shared.size(),
            "derive the ECDH secret");
    return SecureBytes(std::move(shared));
}

}  // namespace quillbox::sim::ctap2::crypto
