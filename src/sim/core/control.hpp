#pragma once
// Control commands of the simulator as JSON requests, shared by the daemon and in-process tests:
// {"op": "unplug", "key": "qb3"} and the like (docs/simulator.md lists them).

#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/core/simulator.hpp"

namespace quillbox::sim {

bool is_control_operation(std::string_view op);

// Runs one control request; returns the response's members. Throws ValueError for bad
// arguments and KeyError for an unknown key.
nlohmann::json run_control(Simulator& simulator, const nlohmann::json& request);

// A key's state as the "list_keys" operation shows it.
nlohmann::json describe_key(const VirtualKey& key);

}  // namespace quillbox::sim
