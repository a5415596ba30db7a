/*
 * Generates, stores and loads the P-256 keys that sign nRF52 packages. SigningKey wraps an OpenSSL
 * EVP_PKEY in a shared_ptr, so copies share one key. SigningKeys holds four listed keys (official
 * and test for each model) and one unlisted key tied to no model; file_name gives the PEM file of
 * each, and save and load depend on it to agree. Keys are written as owner-only files, and
 * signatures come out as raw 64-byte r then s.
 */
#include "sim/maker/nrf52/signing_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "quillbox/errors.hpp"

namespace quillbox::sim::maker::nrf52 {

namespace {

constexpr std::size_t HALF = 32;

// A null key stays a null pointer; the callers check it.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

std::string model_part(Model model) { return model == Model::QB3 ? "qb3" : "qbpk"; }

// A file that only its owner may read, written whole.
void write_private_file(const std::filesystem::path& file, const std::string& content) {
    // O_NOFOLLOW refuses a symbolic link as the final path component; the mode 0600 applies only
    // when the file is created.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw IoError("Cannot write " + file.string() + ": " + std::strerror(errno), errno);
    // An existing file keeps its mode through O_TRUNC: narrow it as well.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    // Short writes continue from where they stopped and EINTR retries; a return of 0 counts as
    // failure so the loop cannot spin.
    while (ok && written < content.size()) {
        auto n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    // Saved before close, which may change errno; after a failed fchmod it holds that call's
    // error.
    int saved = errno;
    ::close(fd);
    if (!ok)
        throw IoError("Cannot write " + file.string() + ": " + std::strerror(saved), saved);
}

}  // namespace

std::string_view to_string(Signer signer) {
    switch (signer) {
        case Signer::Official:
            return "official";
        case Signer::Test:
            return "test";
        case Signer::Unlisted:
            return "unlisted";
    }
    // Values outside the enumeration fall back to the official name.
    return "official";
}

Signer signer_from_name(std::string_view name) {
    for (auto signer : {Signer::Official, Signer::Test, Signer::Unlisted})
        if (to_string(signer) == name)
            return signer;
    throw ValueError("Unknown signer " + std::string(name) + " (known: official, test, unlisted)");
}

SigningKey SigningKey::generate() {
    auto key = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        throw Error("Cannot generate a P-256 key pair");
    return SigningKey(key);
}

SigningKey SigningKey::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw IoError("Cannot read " + file.string(), ENOENT);
    std::stringstream text;
    text << in.rdbuf();
    auto pem = text.str();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    auto key = own(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // The local PEM text is wiped as soon as it has been parsed, before the key is checked.
    OPENSSL_cleanse(pem.data(), pem.size());
    char group[64] = {};
    // Only EC keys on prime256v1 (OpenSSL's name for P-256) pass; an EC key on another curve gets
    // the same ValueError.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_group_name(key.get(), group, sizeof(group), nullptr) != 1 ||
        std::string_view(group) != "prime256v1")
        throw ValueError(file.string() + " does not hold a P-256 private key");
    return SigningKey(key);
}

void SigningKey::save(const std::filesystem::path& file) const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // Written as unencrypted PEM; the null cipher and callback mean no passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1)
        throw Error("Cannot encode a private key");
    char* data = nullptr;
    auto length = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, static_cast<std::size_t>(length));
    // The PEM copy is wiped both when writing fails and when it succeeds.
    try {
        write_private_file(file, pem);
    } catch (...) {
        OPENSSL_cleanse(pem.data(), pem.size());
        throw;
    }
    OPENSSL_cleanse(pem.data(), pem.size());
}

Bytes SigningKey::public_der() const {
    // Two passes: with a null output the call returns only the length; the second pass fills the
    // buffer.
    int length = i2d_PUBKEY(key_.get(), nullptr);
    if (length <= 0)
        throw Error("Cannot encode a public key");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_PUBKEY(key_.get(), &out);
    return der;
}

Bytes SigningKey::sign(ByteView message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::size_t length = 0;
    // Calling EVP_DigestSign with a null buffer yields the largest DER signature size; the second
    // call sets length to the actual size.
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1)
        throw Error("Cannot sign");
    Bytes der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length, message.data(), message.size()) != 1)
        throw Error("Cannot sign");
    const unsigned char* in = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)), ECDSA_SIG_free);
    if (!signature)
        throw Error("Cannot decode a signature");
    Bytes raw(2 * HALF);
    // The DER signature is parsed, and r and s are each left-padded to exactly 32 bytes;
    // BN_bn2binpad fails for a number that does not fit.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), HALF) != HALF ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + HALF, HALF) != HALF)
        throw Error("Cannot encode a signature");
    return raw;
}

SigningKeys SigningKeys::generate() {
    std::map<std::pair<Model, Signer>, SigningKey> listed;
    for (auto model : {Model::QB3, Model::QBPK})
        for (auto signer : {Signer::Official, Signer::Test})
            listed.emplace(std::pair{model, signer}, SigningKey::generate());
    return SigningKeys(std::move(listed), SigningKey::generate());
}

// With the nullopt model this gives nrf52-unlisted.pem; otherwise, for example,
// nrf52-qb3-official.pem.
std::string SigningKeys::file_name(std::optional<Model> model, Signer signer) {
    if (!model)
        return "nrf52-" + std::string(to_string(signer)) + ".pem";
    return "nrf52-" + model_part(*model) + "-" + std::string(to_string(signer)) + ".pem";
}

// All five files must be present; the first one missing or invalid throws.
SigningKeys SigningKeys::load(const std::filesystem::path& folder) {
    std::map<std::pair<Model, Signer>, SigningKey> listed;
    for (auto model : {Model::QB3, Model::QBPK})
        for (auto signer : {Signer::Official, Signer::Test})
            listed.emplace(std::pair{model, signer},
                           SigningKey::load(folder / file_name(model, signer)));
    return SigningKeys(std::move(listed),
                       SigningKey::load(folder / file_name(std::nullopt, Signer::Unlisted)));
}

void SigningKeys::save(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    // The folder is narrowed to owner read, write and execute only, even when it already existed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    for (const auto& [which, key] : listed_)
        key.save(folder / file_name(which.first, which.second));
    unlisted_.save(folder / file_name(std::nullopt, Signer::Unlisted));
}

// The unlisted key ignores the model.
const SigningKey& SigningKeys::key(Model model, Signer signer) const {
    if (signer == Signer::Unlisted)
        return unlisted_;
    return listed_.at({model, signer});
}

// The official key comes first and is the only one marked official.
std::vector<SignatureKeySetting> SigningKeys::listed(Model model) const {
    return {{"Quillbox", true, key(model, Signer::Official).public_der()},
            {"Quillbox Test", false, key(model, Signer::Test).public_der()}};
}

// An object keyed by each model's code, holding an array of name, official flag and hex DER public
// key, in the order listed returns.
nlohmann::json SigningKeys::settings_json() const {
    nlohmann::json keys = nlohmann::json::object();
    for (auto model : {Model::QB3, Model::QBPK}) {
        auto& entries = keys[std::string(model_code(model))] = nlohmann::json::array();
        for (const auto& key : listed(model))
            entries.push_back({{"name", key.name}, {"official", key.official}, {"der", to_hex(key.der)}});
    }
    return keys;
}

}  // namespace quillbox::sim::maker::nrf52
