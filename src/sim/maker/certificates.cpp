/*
 * Creates the test maker's TLS files with OpenSSL: a self-signed P-256 CA and a server certificate
 * for one IP address signed by it, all in PEM. ensure_certificates keeps the CA already present in
 * a folder and reissues the server pair when it is missing or when the CA is new.
 * write_certificates always makes a fresh CA of its own with a server pair. make_certificate
 * builds both kinds, and add_extension attaches each X.509 v3 extension with the issuer in
 * context. Every OpenSSL failure that is checked throws Error through check.
 */
#include "sim/maker/certificates.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "quillbox/errors.hpp"
#include "sim/maker/files.hpp"

namespace quillbox::sim::maker {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// 315,360,000 seconds, counting 365-day years with no leap days.
constexpr long TEN_YEARS = 10L * 365 * 24 * 3600;

void check(bool ok, const char* what) {
    if (!ok)
        throw Error(fmt::format("Cannot create the maker's certificates: {} failed", what));
}

Key new_key() {
    // Each call makes a new EC key on the P-256 curve; the unique_ptr frees it.
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

std::string pem_of(const EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher and no passphrase, so the private key is written unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key encoding");
    char* data = nullptr;
    // The memory BIO's buffer has no terminator and is freed with the BIO, so it is copied into a
    // string with its length first.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string pem_of(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate encoding");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

Key read_key(const std::filesystem::path& path) {
    const Bytes pem = read_file(path);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    check(key != nullptr, "reading the CA key");
    return key;
}

Certificate read_certificate(const std::filesystem::path& path) {
    const Bytes pem = read_file(path);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    check(certificate != nullptr, "reading the CA certificate");
    return certificate;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Passes the issuer and subject certificates so that "hash" and "keyid:always" can find their
    // keys. For a self-signed certificate both are the certificate itself.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value), X509_EXTENSION_free);
    check(extension != nullptr, "a certificate extension");
    check(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (itself when no issuer).
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key, bool is_ca, const char* host_ip) {
    Certificate certificate(X509_new(), X509_free);
    check(certificate != nullptr, "X509_new");
    // X.509 versions count from zero, so 2 means v3.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "the random serial number");
    // A DER INTEGER is signed, and clearing the top bit keeps the 128-bit random serial positive;
    // a first byte of 0xC3 becomes 0x43.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr),
                                                       BN_free);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()));
    // Valid from an hour back, so that a verifier whose clock runs slightly behind still accepts a
    // certificate made just now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), TEN_YEARS);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quillbox test maker"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // With no issuer the certificate signs itself, so its issuer name is its own subject.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (is_ca) {
        // pathlen:0 lets the CA sign end-entity certificates only, not other CAs.
        add_extension(certificate.get(), signer, NID_basic_constraints,
                      "critical,CA:TRUE,pathlen:0");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        // The address goes into the subject alternative name as an IP entry. Only this branch
        // reads host_ip, which is why the CA calls pass nullptr.
        add_extension(certificate.get(), signer, NID_subject_alt_name,
                      fmt::format("IP:{}", host_ip).c_str());
    }
    add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // Only issued certificates name their authority key. "keyid:always" needs the issuer's subject
    // key identifier, which every CA made here carries.
    if (issuer != nullptr)
        add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    // X509_sign returns the signature's size, so any value above zero means success.
    check(X509_sign(certificate.get(), issuer_key, EVP_sha256()) > 0, "signing the certificate");
    return certificate;
}

void write_server(const std::filesystem::path& dir, X509* ca, EVP_PKEY* ca_key,
                  const char* host_ip) {
    Key key = new_key();
    Certificate certificate = make_certificate(key.get(), host_ip, ca, ca_key, false, host_ip);
    write_private_file(dir / "server-key.pem", pem_of(key.get()));
    // server.pem holds the server certificate followed by the CA certificate, a chain a TLS server
    // can present whole.
    write_public_file(dir / "server.pem", pem_of(certificate.get()) + pem_of(ca));
}

}  // namespace

void ensure_certificates(const std::filesystem::path& ca_dir) {
    std::filesystem::create_directories(ca_dir);
    const auto ca_file = ca_dir / "ca.pem";
    const auto ca_key_file = ca_dir / "ca-key.pem";
    // The CA is reused only when both its files exist. If either is missing, a new key and
    // certificate are made and overwrite whichever file remained.
    const bool have_ca = std::filesystem::exists(ca_file) && std::filesystem::exists(ca_key_file);
    if (!have_ca) {
        Key key = new_key();
        Certificate ca = make_certificate(key.get(), "Quillbox test maker CA", nullptr, key.get(),
                                          true, nullptr);
        write_private_file(ca_key_file, pem_of(key.get()));
        write_public_file(ca_file, pem_of(ca.get()));
    }
    // The server pair is kept only if the CA was already there. A new CA always means a new server
    // pair, since the old one would not chain to it.
    if (have_ca && std::filesystem::exists(ca_dir / "server.pem") &&
        std::filesystem::exists(ca_dir / "server-key.pem"))
        return;
    // The CA is read back from its files even when it was just written, so both paths issue the
    // server certificate from the same PEM data.
    Key ca_key = read_key(ca_key_file);
    Certificate ca = read_certificate(ca_file);
    write_server(ca_dir, ca.get(), ca_key.get(), "127.0.0.1");
}

void write_certificates(const std::filesystem::path& dir, const char* host_ip) {
    std::filesystem::create_directories(dir);
    Key key = new_key();
    // A new, self-signed CA on every call, with the same key signing the server certificate below.
    Certificate ca =
        make_certificate(key.get(), "Unrelated test CA", nullptr, key.get(), true, nullptr);
    write_private_file(dir / "ca-key.pem", pem_of(key.get()));
    write_public_file(dir / "ca.pem", pem_of(ca.get()));
    write_server(dir, ca.get(), key.get(), host_ip);
}

}  // namespace quillbox::sim::maker
