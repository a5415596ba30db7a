#pragma once
// The secrets app of a virtual key (CTAPHID vendor command 0x70).

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/core/applet.hpp"

namespace quillbox::sim {

// `options` is the "secrets" object of a key's scenario entry (may be empty for defaults).
std::shared_ptr<Applet> make_secrets_applet(const nlohmann::json& options);

}  // namespace quillbox::sim
