/*
 * Wraps OpenSSL's X509 and EVP_PKEY handles in shared pointers with custom deleters, so copies of
 * a Certificate or PublicKeyRsa share one handle that is freed with the last copy. parse turns DER
 * into a Certificate that keeps only the bytes OpenSSL consumed; validate builds on signature_hash
 * and get_public_key, checking hash strength and issuer key type before asking OpenSSL to verify.
 * Signature checks clear OpenSSL's error queue afterwards, since openssl_reason reads the oldest
 * queued error and would otherwise report a stale one.
 */
#include "quillbox/cantrel/bootloader/lpc55_upload/crypto/certificate.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "quillbox/cantrel/bootloader/lpc55_upload/crypto/crypto.hpp"
#include "quillbox/cantrel/bootloader/lpc55_upload/utils/misc.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::lpc55 {

namespace {

// ERR_get_error takes the oldest queued code and the rest are cleared; when d2i left no code at
// all, the fixed text stands in.
std::string openssl_reason() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "not a DER certificate";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct BigNumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

// The parameter comes back big-endian in the fewest bytes: an exponent of 65537 gives the three
// bytes 01 00 01. The unique_ptr frees the BIGNUM on every path after the read succeeds.
Bytes big_endian_param(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        throw SPSDKError("Cannot read the RSA public key");
    std::unique_ptr<BIGNUM, BigNumFree> number(raw);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), out.data());
    return out;
}

// Hashes strong enough to trust a certificate chain with.
bool strong_enough(std::string_view hash) {
    // Matched against the lower-case labels signature_hash returns.
    return hash == "sha256" || hash == "sha384" || hash == "sha512";
}

std::string name_text(const X509_NAME* name) {
    char buffer[512];
    // Names longer than the buffer are cut short.
    X509_NAME_oneline(name, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

void PublicKeyRsa::Free::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

void Certificate::Free::operator()(X509* certificate) const {
    X509_free(certificate);
}

PublicKeyRsa::PublicKeyRsa(EVP_PKEY* key) : key_(key, Free{}) {}

bool PublicKeyRsa::verify_signature(ByteView signature, ByteView data,
                                    std::string_view algorithm) const {
    // The algorithm is first normalised to the table's label, and OpenSSL then looks the digest up
    // by that name.
    const auto& label = EnumHashAlgorithm().from_label(algorithm).label;
    const EVP_MD* md = EVP_get_digestbyname(label.c_str());
    if (md == nullptr)
        throw SPSDKValueError("Unsupported hash algorithm: " + label);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // key_context is owned by context, so it needs no separate free; the PKCS#1 v1.5 padding can
    // only be set once the init call has created it.
    EVP_PKEY_CTX* key_context = nullptr;
    if (!context ||
        EVP_DigestVerifyInit(context.get(), &key_context, md, nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1)
        throw SPSDKError("Cannot set up an RSA signature check");
    int result = EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                                  data.size());
    // A mismatch and an OpenSSL error both give false, and the queue is emptied so neither
    // lingers.
    ERR_clear_error();
    return result == 1;
}

Bytes PublicKeyRsa::key_hash() const {
    // For a 2048-bit key with exponent 65537 this hashes 256 + 3 = 259 bytes.
    Bytes material = big_endian_param(key_.get(), OSSL_PKEY_PARAM_RSA_N);
    Bytes exponent = big_endian_param(key_.get(), OSSL_PKEY_PARAM_RSA_E);
    material.insert(material.end(), exponent.begin(), exponent.end());
    return sha256(material);
}

std::size_t PublicKeyRsa::size() const {
    return static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()));
}

Certificate Certificate::parse(ByteView data) {
    // Text that is valid UTF-8 and holds four dashes is taken as PEM and refused before OpenSSL
    // sees it.
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (is_utf8(data) && text.find("----") != std::string_view::npos)
        throw SPSDKError("Cannot load certificate: (PEM certificates are not accepted)");
    const unsigned char* cursor = data.data();
    X509* raw = d2i_X509(nullptr, &cursor, static_cast<long>(data.size()));
    if (raw == nullptr)
        throw SPSDKError(fmt::format("Cannot load certificate: ({})", openssl_reason()));
    std::shared_ptr<X509> certificate(raw, Free{});
    // d2i_X509 moved cursor past the certificate; only zero padding may follow, and der_ keeps the
    // consumed part alone. A 1000-byte certificate followed by four zero bytes parses, with a der_
    // of 1000 bytes.
    auto used = static_cast<std::size_t>(cursor - data.data());
    if (!std::all_of(data.begin() + static_cast<std::ptrdiff_t>(used), data.end(),
                     [](std::uint8_t b) { return b == 0; }))
        throw SPSDKError("Cannot load certificate: (extra data after the certificate)");
    return Certificate(std::move(certificate), Bytes(data.begin(), data.begin() + used));
}

long Certificate::version() const {
    // OpenSSL numbers versions from zero: 2 there is a v3 certificate here.
    return X509_get_version(certificate_.get()) + 1;
}

Bytes Certificate::signature() const {
    const ASN1_BIT_STRING* bits = nullptr;
    X509_get0_signature(&bits, nullptr, certificate_.get());
    if (bits == nullptr)
        return {};
    const unsigned char* data = ASN1_STRING_get0_data(bits);
    return Bytes(data, data + ASN1_STRING_length(bits));
}

std::string Certificate::signature_hash() const {
    int md_nid = NID_undef;
    int key_nid = NID_undef;
    // The signature NID is split into its digest and key algorithms; only the digest is kept, and
    // it must map to an entry of EnumHashAlgorithm, whose own label is returned.
    if (OBJ_find_sigid_algs(X509_get_signature_nid(certificate_.get()), &md_nid, &key_nid) != 1 ||
        md_nid == NID_undef)
        throw SPSDKValueError("Unsupported certificate signature algorithm");
    std::string name = OBJ_nid2sn(md_nid);
    if (!EnumHashAlgorithm().contains(name))
        throw SPSDKValueError("Unsupported certificate signature hash: " + name);
    return EnumHashAlgorithm().from_label(name).label;
}

PublicKeyRsa Certificate::get_public_key() const {
    // X509_get_pubkey hands back a new reference: a non-RSA key is freed here before throwing, an
    // RSA key passes to PublicKeyRsa.
    EVP_PKEY* key = X509_get_pubkey(certificate_.get());
    if (key == nullptr)
        throw SPSDKError("Unsupported Certificate public key: unknown");
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        std::string type = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
        EVP_PKEY_free(key);
        throw SPSDKError("Unsupported Certificate public key: " + type);
    }
    return PublicKeyRsa(key);
}

bool Certificate::validate(const Certificate& issuer) const {
    auto hash = signature_hash();
    // A weak hash throws before any signature work, and a non-RSA issuer key throws before OpenSSL
    // verifies; the temporary key from get_public_key is freed at once.
    if (!strong_enough(hash))
        throw SPSDKValueError(fmt::format(
            "Certificate signature hash {} is too weak: SHA-256 or stronger is required", hash));
    issuer.get_public_key();  // refuses a key other than RSA
    // OpenSSL checks the signature over the to-be-signed part exactly as it was received.
    int result = X509_verify(certificate_.get(), X509_get0_pubkey(issuer.certificate_.get()));
    ERR_clear_error();
    return result == 1;
}

std::size_t Certificate::raw_size() const {
    // For example, a DER of 1001 bytes gives 1004.
    return static_cast<std::size_t>(align(der_.size(), 4));
}

std::string Certificate::description() const {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate_.get());
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
    // The serial prints as hex, or ? when it cannot be converted; OPENSSL_free and BN_free accept
    // null.
    char* hex = number ? BN_bn2hex(number) : nullptr;
    std::string text = fmt::format(
        "Subject: {}, Issuer: {}, Serial: {}", name_text(X509_get_subject_name(certificate_.get())),
        name_text(X509_get_issuer_name(certificate_.get())), hex ? hex : "?");
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

}  // namespace quillbox::lpc55
