#pragma once
// Scenario files: the keys a simulator starts with, as JSON.
//
//     {"keys": [{"id": "qb3", "model": "QB3", "variant": "LPC55", "firmware": "1.8.2"}, ...]}
//
// docs/simulator.md lists every member of a key; unknown members are refused, so that a typo
// does not silently describe another key.

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/core/key/key_description.hpp"

namespace quillbox::sim {

// Throws ValueError naming the member at fault.
KeyDescription key_from_json(const nlohmann::json& key);
std::vector<KeyDescription> scenario_from_json(const nlohmann::json& scenario);
// Throws ValueError naming the file.
std::vector<KeyDescription> load_scenario(const std::filesystem::path& file);

// The key a daemon serves without a scenario: a QB3 (LPC55) with a UUID, firmware v1.8.2, status
// ok.
KeyDescription default_key();

}  // namespace quillbox::sim
