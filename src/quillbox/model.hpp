#pragma once
// The two key models and what the library knows about each: its firmware repository, the pattern
// of its firmware file names, its nRF52 signing keys and its FIDO2 attestation certificates.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/version.hpp"

namespace quillbox {

enum class Model { QB3, QBPK };

// "Quillbox 3", "Quillbox Passkey".
std::string_view to_string(Model model);
// The model whose text is `text`; throws ValueError "Unknown model {text}".
Model model_from_str(std::string_view text);
// "QB3", "QBPK": the code used in settings and on the command line.
std::string_view model_code(Model model);

// Hardware variant of a firmware image and of a bootloader.
enum class Variant { LPC55, NRF52 };

// "lpc55", "nrf52".
std::string_view to_string(Variant variant);
// Throws ValueError "Unknown variant {text}".
Variant variant_from_str(std::string_view text);

// An nRF52 firmware signing key (P-256, DER SubjectPublicKeyInfo).
struct SignatureKey {
    std::string name;
    bool official = false;
    Bytes public_key;
};

// FIDO2 attestation certificate digests in use from firmware `start` on.
struct Fido2Certs {
    Version start;
    std::vector<std::string> hashes;

    // Of the entries starting at or below `version`, the one with the highest start.
    static std::optional<Fido2Certs> get(const std::vector<Fido2Certs>& certs, const Version& version);
};

struct ModelData {
    std::string firmware_repository_name;
    std::string firmware_pattern_string;  // searched in a release file's download address
    std::vector<SignatureKey> nrf52_signature_keys;
};

// The model's record. Keys and digests come from the settings; unset ones are left out, so
// signature checks fail closed.
ModelData get_model_data(Model model);

// The model's FIDO2 certificate list: the entries' starts are fixed, their digests are settings.
std::vector<Fido2Certs> fido2_certs(Model model);

}  // namespace quillbox
