/*
 * Thin wrappers over OpenSSL's EVP and X509 calls: random bytes, SHA-256 and HMAC, comparison,
 * AES-256 key wrap and raw block encryption, RSA keys with SHA-256 PKCS#1 v1.5 signatures, and
 * issued and parsed X.509 certificates. Unexpected OpenSSL failures go through fail(), which
 * empties the thread's error queue and throws Error. Calls whose input may simply be bad (unwrap,
 * verify, certificate parsing, signature checks) clear the queue and return absent or false
 * instead. OpenSSL objects are held with their free functions as deleters, so each is released on
 * every path, including a throw.
 */
#include "sim/core/util/openssl.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "quillbox/errors.hpp"

namespace quillbox::sim::ossl {

namespace {

// Clearing the queue keeps stale entries from being picked up by a later check on this thread.
[[noreturn]] void fail(const std::string& what) {
    ERR_clear_error();
    throw Error("OpenSSL failed: " + what);
}

// Frees the context on every exit, including when fail() throws halfway through a cipher.
struct CipherContext {
    CipherContext() : context(EVP_CIPHER_CTX_new()) {
        if (!context)
            fail("out of memory");
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* context;
};

// BN_bn2bin writes big-endian with no leading zeros, so the exponent 65537 becomes the three bytes
// 01 00 01.
Bytes bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        fail("cannot read an RSA parameter");
    Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    BN_free(number);
    return out;
}

}  // namespace

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    // A zero count returns an empty buffer without calling RAND_bytes.
    if (count != 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        fail("no random bytes");
    return out;
}

Bytes sha256(ByteView data) {
    Bytes digest(32);
    if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        fail("SHA-256");
    return digest;
}

Bytes hmac_sha256(ByteView key, ByteView data) {
    Bytes mac(32);
    // The reported length is not used because SHA-256 always gives 32 bytes.
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             mac.data(), &length) == nullptr)
        fail("HMAC-SHA256");
    return mac;
}

bool same(ByteView a, ByteView b) {
    // CRYPTO_memcmp takes the same time whatever the contents, but a size mismatch returns at
    // once.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes aes256_wrap(ByteView kek, ByteView key) {
    // Key wrap needs at least two 8-byte words and adds one word: a 32-byte key wraps to 40 bytes.
    if (kek.size() != 32 || key.size() % 8 != 0 || key.size() < 16)
        throw ValueError("AES key wrap needs a 32-byte KEK and a key of whole 8-byte words");
    CipherContext cipher;
    // EVP refuses wrap ciphers unless this flag is set.
    EVP_CIPHER_CTX_set_flags(cipher.context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(key.size() + 8);
    int length = 0;
    int final_length = 0;
    // A null IV makes the cipher use the standard default IV of AES key wrap.
    if (EVP_EncryptInit_ex(cipher.context, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(cipher.context, out.data(), &length, key.data(),
                          static_cast<int>(key.size())) != 1 ||
        EVP_EncryptFinal_ex(cipher.context, out.data() + length, &final_length) != 1)
        fail("AES key wrap");
    out.resize(static_cast<std::size_t>(length + final_length));
    return out;
}

std::optional<SecureBytes> aes256_unwrap(ByteView kek, ByteView wrapped) {
    // Bad sizes give absent, the same answer as a failed integrity check; 24 bytes is the smallest
    // wrap, a 16-byte key plus one word.
    if (kek.size() != 32 || wrapped.size() % 8 != 0 || wrapped.size() < 24)
        return std::nullopt;
    CipherContext cipher;
    EVP_CIPHER_CTX_set_flags(cipher.context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(wrapped.size());
    int length = 0;
    int final_length = 0;
    bool ok =
        EVP_DecryptInit_ex(cipher.context, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr) == 1 &&
        EVP_DecryptUpdate(cipher.context, out.data(), &length, wrapped.data(),
                          static_cast<int>(wrapped.size())) == 1 &&
        EVP_DecryptFinal_ex(cipher.context, out.data() + length, &final_length) == 1;
    // A failed integrity check leaves entries in the error queue, which are dropped here.
    ERR_clear_error();
    if (!ok) {
        // Any partly unwrapped bytes are wiped before the buffer is freed.
        secure_wipe(out.data(), out.size());
        return std::nullopt;
    }
    // One word shorter than the input: 40 wrapped bytes give a 32-byte key.
    out.resize(static_cast<std::size_t>(length + final_length));
    return SecureBytes(std::move(out));
}

Bytes aes256_encrypt_blocks(ByteView key, ByteView blocks) {
    if (key.size() != 32 || blocks.size() % 16 != 0)
        throw ValueError("AES blocks need a 32-byte key and whole 16-byte blocks");
    CipherContext cipher;
    Bytes out(blocks.size());
    int length = 0;
    // ECB with padding off encrypts each 16-byte block on its own and gives output of the same
    // size; no final call is needed, and empty input skips the update and returns an empty buffer.
    if (EVP_EncryptInit_ex(cipher.context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher.context, 0) != 1 ||
        (!blocks.empty() && EVP_EncryptUpdate(cipher.context, out.data(), &length, blocks.data(),
                                              static_cast<int>(blocks.size())) != 1))
        fail("AES-256");
    return out;
}

// Takes ownership of the key and frees it with EVP_PKEY_free.
Key::Key(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

Key Key::generate_rsa(int bits) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (key == nullptr)
        fail("RSA key generation");
    return Key(key);
}

Key Key::from_private_pem(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    // Without a passphrase callback, and a failed BIO gives the same ValueError as bad PEM text.
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (key == nullptr) {
        ERR_clear_error();
        throw ValueError("Not a PEM private key");
    }
    return Key(key);
}

std::string Key::private_pem() const {
    // Written unencrypted, with no cipher and no passphrase.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("PEM encoding");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // Copied out while the BIO, which owns the memory data points into, is still alive.
    std::string pem(data, static_cast<std::size_t>(length));
    return pem;
}

bool Key::is_rsa() const {
    // An empty Key is not RSA.
    return key_ && EVP_PKEY_get_base_id(key_.get()) == EVP_PKEY_RSA;
}

Bytes Key::rsa_modulus() const {
    return bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N);
}

Bytes Key::rsa_exponent() const {
    return bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E);
}

Bytes Key::sign_sha256(ByteView data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // Owned by the digest context; it is only borrowed to set the padding.
    EVP_PKEY_CTX* key_context = nullptr;
    std::size_t length = 0;
    // The first EVP_DigestSign call with a null buffer only reports the maximum length; the second
    // signs, and resize keeps the length actually written.
    if (!context ||
        EVP_DigestSignInit(context.get(), &key_context, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1)
        fail("RSA signing");
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1)
        fail("RSA signing");
    signature.resize(length);
    return signature;
}

bool Key::verify_sha256(ByteView signature, ByteView data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_PKEY_CTX* key_context = nullptr;
    if (!context ||
        EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1)
        fail("RSA verification set-up");
    // A mismatch or malformed signature is false; only set-up failures throw.
    bool ok = EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                               data.size()) == 1;
    ERR_clear_error();
    return ok;
}

Certificate::Certificate(X509* certificate) : certificate_(certificate, X509_free) {}

std::optional<Certificate> Certificate::from_der(ByteView der) {
    const unsigned char* cursor = der.data();
    // d2i_X509 advances cursor past what it parsed.
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    ERR_clear_error();
    if (certificate == nullptr)
        return std::nullopt;
    Certificate parsed(certificate);
    // Trailing bytes after the certificate are rejected; parsed frees the certificate on that
    // path.
    if (cursor != der.data() + der.size())
        return std::nullopt;
    return parsed;
}

Bytes Certificate::issue(const std::string& subject, const Key& subject_key,
                         const std::string& issuer, const Key& issuer_key, long serial,
                         const std::string& digest) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    auto name = [](const std::string& common_name) {
        X509_NAME* out = X509_NAME_new();
        X509_NAME_add_entry_by_txt(out, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0);
        return out;
    };
    X509_NAME* subject_name = name(subject);
    X509_NAME* issuer_name = name(issuer);
    bool ok =
        certificate && X509_set_version(certificate.get(), 2) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 20L * 365 * 24 * 3600) != nullptr &&
        X509_set_subject_name(certificate.get(), subject_name) == 1 &&
        X509_set_issuer_name(certificate.get(), issuer_name) == 1 &&
        X509_set_pubkey(certificate.get(), subject_key.get()) == 1 &&
        EVP_get_digestbyname(digest.c_str()) != nullptr &&
        X509_sign(certificate.get(), issuer_key.get(), EVP_get_digestbyname(digest.c_str())) > 0;
    // The setters copy the names, so both are freed here on success and failure alike.
    X509_NAME_free(subject_name);
    X509_NAME_free(issuer_name);
    if (!ok)
        fail("certificate issue");
    unsigned char* der = nullptr;
    // With a null pointer, i2d_X509 allocates the buffer, which is freed with OPENSSL_free once
    // copied.
    int length = i2d_X509(certificate.get(), &der);
    if (length <= 0)
        fail("certificate encoding");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

int Certificate::version() const {
    // X509 stores the version zero-based, so a v3 certificate returns 3.
    return static_cast<int>(X509_get_version(certificate_.get())) + 1;
}

Key Certificate::public_key() const {
    // X509_get_pubkey returns a new reference, which the Key takes over.
    EVP_PKEY* key = X509_get_pubkey(certificate_.get());
    if (key == nullptr)
        fail("certificate public key");
    return Key(key);
}

std::string Certificate::signature_digest() const {
    int digest = NID_undef;
    int key = NID_undef;
    // A signature of sha256WithRSAEncryption gives "SHA256"; an unknown algorithm gives an empty
    // string.
    if (OBJ_find_sigid_algs(X509_get_signature_nid(certificate_.get()), &digest, &key) != 1 ||
        digest == NID_undef)
        return {};
    return OBJ_nid2sn(digest);
}

std::size_t Certificate::signature_size() const {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate_.get());
    // The signature's length in bytes, 0 when there is none.
    return signature ? static_cast<std::size_t>(ASN1_STRING_length(signature)) : 0;
}

bool Certificate::signed_by(const Key& issuer_key) const {
    // Only 1 counts as verified; errors and mismatches both give false.
    bool ok = X509_verify(certificate_.get(), issuer_key.get()) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace quillbox::sim::ossl
