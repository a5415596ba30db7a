#pragma once
// How a virtual nRF52 key's serial DFU bootloader is built: the keys it trusts, the sizes it
// reports and the room it has. Scenario files give them as the key member "nrf52_dfu".

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillbox/bytes.hpp"

namespace quillbox::sim::nrf52 {

struct DfuOptions {
    // P-256 public keys (DER SubjectPublicKeyInfo) whose signatures the bootloader accepts. None:
    // the bootloader checks no signature and takes unsigned packages too.
    std::vector<Bytes> public_keys;
    std::uint16_t mtu = 131;
    std::uint32_t command_object_size = 512;
    std::uint32_t data_object_size = 4096;
    // The most firmware the application area holds.
    std::uint32_t capacity = 1u << 20;
    // Refuse firmware older than the running one (extended error 5).
    bool refuse_downgrade = false;

    // {"public_keys": [hex...], "mtu", "command_object_size", "data_object_size", "capacity",
    // "refuse_downgrade"}, every member optional; throws ValueError for unknown members, bad
    // values or keys that are not P-256 public keys.
    static DfuOptions from_json(const nlohmann::json& options);
};

}  // namespace quillbox::sim::nrf52
