#pragma once
// The settings of one virtual key's secrets app, read from the "secrets" object of the key's
// scenario entry (the fields are listed in secrets_applet.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "sim/core/secrets/credential_store.hpp"

namespace quillbox::sim::secrets {

using AppVersion = std::array<std::uint8_t, 3>;  // major, minor, patch

// Password-safe entries, their instructions and the list entries with properties.
inline constexpr AppVersion PWS_VERSION{4, 11, 0};
// PIN-protected and unprotected credentials live side by side; before, a set PIN guarded all.
inline constexpr AppVersion SEPARATE_PIN_SPACE_VERSION{4, 10, 0};

struct SecretsOptions {
    static constexpr std::size_t SALT_SIZE = 8;
    static constexpr std::size_t SERIAL_SIZE = 4;
    static constexpr std::size_t DEFAULT_MAX_CREDENTIALS = 50;
    static constexpr std::size_t DEFAULT_RESPONSE_CHUNK = 1024;
    // The data that fits one CTAPHID message beside the status word.
    static constexpr std::size_t RESPONSE_CHUNK_MAX = 7607;

    AppVersion version{4, 11, 0};
    Bytes serial;               // random when not given
    std::optional<Bytes> salt;  // random when not given
    std::optional<SecureBytes> pin;
    std::uint8_t pin_attempts = 8;
    std::optional<std::uint8_t> pin_counter;
    std::size_t max_credentials = DEFAULT_MAX_CREDENTIALS;
    std::size_t response_chunk = DEFAULT_RESPONSE_CHUNK;
    std::vector<Credential> credentials;
};

// Throws ValueError naming the field at fault (never a secret value).
SecretsOptions parse_secrets_options(const nlohmann::json& options);

}  // namespace quillbox::sim::secrets
