#pragma once
// Every value the system leaves to its maker: web addresses, the support address, the desktop
// entry and the trust anchors of firmware images and attestation certificates.
//
// Compiled-in defaults can be overridden by a JSON file named in the environment variable
// QUILLBOX_SETTINGS. Trust anchors have no usable default: the maker's real keys are not part of
// this source, so an unset anchor makes the check that needs it fail with a clear message.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillbox/bytes.hpp"

namespace quillbox {

// An nRF52 firmware signing key: a P-256 SubjectPublicKeyInfo in DER form.
struct SignatureKeySetting {
    std::string name;
    bool official = false;
    Bytes der;
};

// FIDO2 attestation certificate digests valid from one firmware version on.
struct Fido2CertsSetting {
    std::string start;                // version text "major.minor.patch"
    std::vector<std::string> hashes;  // SHA-256, 64 lower-case hexadecimal digits each
};

struct Settings {
    // Plain addresses and identifiers.
    std::string documentation_url = "https://docs.quillbox.dev/quillbox-3/";
    std::string app_release_page_url = "https://github.com/Quillbox/quillbox-app/releases";
    std::string support_email = "support@quillbox.dev";
    std::string desktop_file_name = "dev.quillbox.QuillboxApp";
    std::string api_base_url = "https://api.github.com";
    std::string web_base_url = "https://github.com";
    std::string debug_probe_wiki_url = "https://wiki.segger.com";

    // An extra CA bundle that HTTPS connections trust besides the system's (PEM file).
    std::optional<std::string> ca_bundle;

    // Limits of every HTTPS request: the time to connect, the longest pause without data, and the
    // largest answers taken from the release API and as a release file, and the largest file
    // unpacked from a firmware container (bytes).
    double http_connect_timeout_s = 15;
    double http_inactivity_timeout_s = 30;
    std::uint64_t max_api_answer_size = 1024 * 1024;
    std::uint64_t max_asset_size = 64 * 1024 * 1024;
    std::uint64_t max_container_member_size = 64 * 1024 * 1024;

    // How long an nRF52 bootloader may take for one whole answer of its serial DFU, however
    // steadily its bytes come.
    double dfu_answer_timeout_s = 5;

    // Trust anchors, keyed by model code ("QB3", "QBPK") where they differ per model.
    std::optional<Bytes> sb2_kek;   // 32 bytes
    std::optional<Bytes> sb2_rkth;  // 32 bytes
    std::map<std::string, std::vector<SignatureKeySetting>> nrf52_signature_keys;
    std::map<std::string, std::vector<Fido2CertsSetting>> fido2_certs;

    // Which trust anchors the settings file replaced (for the log's warning).
    std::vector<std::string> overridden_trust_anchors;

    // Defaults overridden by the JSON text; throws ValueError naming the bad setting.
    static Settings from_json(std::string_view json_text);
    // Defaults overridden by the file; throws ValueError or IoError.
    static Settings from_file(const std::string& path);
};

// The process's settings: loaded on first use from QUILLBOX_SETTINGS, or the defaults. A WARNING
// is logged once when the file overrides trust anchors. Throws when the file is malformed.
const Settings& settings();

// Replaces the process's settings while it lives; for tests and tools.
class ScopedSettings {
public:
    explicit ScopedSettings(Settings replacement);
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    std::shared_ptr<const Settings> previous_;
};

}  // namespace quillbox
