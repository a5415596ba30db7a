#pragma once
// The start-up state of a virtual authenticator, read from the "fido2" object of a key's scenario
// entry. ctap2_applet.hpp documents the fields.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim::ctap2 {

// A discoverable credential present at start.
struct PresetCredential {
    std::string rp_id;
    std::optional<std::string> user_name;
    std::optional<std::string> display_name;
};

struct AuthenticatorOptions {
    std::optional<SecureBytes> pin;
    std::uint8_t pin_retries;
    std::array<std::uint8_t, 16> aaguid;
    std::uint64_t firmware_version;
    std::uint64_t max_msg_size;
    std::vector<std::uint8_t> pin_protocols;  // in the order getInfo lists them
    bool credential_management;
    std::uint64_t max_credentials;
    std::vector<PresetCredential> credentials;

    // Throws ValueError naming the bad field (never its value); null gives the defaults.
    static AuthenticatorOptions from_json(const nlohmann::json& options);
};

}  // namespace quillbox::sim::ctap2
