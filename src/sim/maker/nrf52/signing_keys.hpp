#pragma once
// The test maker's nRF52 signing keys: per model an "official" and a "test" P-256 key pair, and
// one more pair listed nowhere (for packages that no trusted key signed). Private keys stay in
// their folder, readable by the owner only; the settings carry the public halves.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/model.hpp"
#include "quillbox/settings.hpp"

struct evp_pkey_st;

namespace quillbox::sim::maker::nrf52 {

// Who signs a package.
enum class Signer { Official, Test, Unlisted };

// "official", "test", "unlisted"; signer_from_name throws ValueError for other names.
std::string_view to_string(Signer signer);
Signer signer_from_name(std::string_view name);

// One P-256 key pair.
class SigningKey {
  public:
    // A new random key pair.
    static SigningKey generate();
    // From a PEM file (PKCS#8); throws IoError or ValueError.
    static SigningKey load(const std::filesystem::path& file);

    // Writes the private key as PEM, readable by the owner only (0600), replacing the file.
    void save(const std::filesystem::path& file) const;

    // The public key as a DER SubjectPublicKeyInfo (91 bytes).
    Bytes public_der() const;
    // ECDSA with SHA-256 over `message`: r then s, 32 big-endian bytes each.
    Bytes sign(ByteView message) const;

  private:
    explicit SigningKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

class SigningKeys {
  public:
    // Fresh keys for both models and the unlisted one.
    static SigningKeys generate();
    // Reads the five PEM files save() writes; throws IoError or ValueError.
    static SigningKeys load(const std::filesystem::path& folder);
    // Creates the folder (0700) if needed and writes the five private keys into it (0600 each).
    void save(const std::filesystem::path& folder) const;

    const SigningKey& key(Model model, Signer signer) const;

    // The two listed keys of a model, in settings form: "Quillbox" (official), then "Quillbox
    // Test".
    std::vector<SignatureKeySetting> listed(Model model) const;
    // The value of the "nrf52_signature_keys" setting: both models' listed keys by model code.
    nlohmann::json settings_json() const;

    // The file a key is kept in, inside the folder: "nrf52-qb3-official.pem" and so on.
    static std::string file_name(std::optional<Model> model, Signer signer);

  private:
    SigningKeys(std::map<std::pair<Model, Signer>, SigningKey> listed, SigningKey unlisted)
        : listed_(std::move(listed)), unlisted_(std::move(unlisted)) {}

    std::map<std::pair<Model, Signer>, SigningKey> listed_;
    SigningKey unlisted_;
};

}  // namespace quillbox::sim::maker::nrf52
