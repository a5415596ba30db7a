#pragma once
// What a virtual LPC55 ROM bootloader is provisioned with: the SB2.1 key-encryption key and the
// root key table hash in its fuses, and the maximum packet size it reports. Scenario files give
// them as the key member "lpc55_rom": {"kek": HEX, "rkth": HEX, "max_packet_size": N}.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim {

struct Lpc55RomOptions {
    // Unprovisioned keys refuse every image ("Key Not Found").
    std::optional<SecureBytes> kek;
    std::optional<Bytes> rkth;
    std::uint32_t max_packet_size = 56;

    // Throws ValueError naming the member at fault.
    static Lpc55RomOptions from_json(const nlohmann::json& options);
};

}  // namespace quillbox::sim
