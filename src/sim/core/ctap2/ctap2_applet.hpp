#pragma once
// The FIDO2 authenticator of a virtual key (CTAPHID_CBOR, command 0x10).

#include <memory>

#include <nlohmann/json.hpp>

#include "sim/core/applet.hpp"

namespace quillbox::sim {

// `options` is the "fido2" object of a key's scenario entry (may be empty for defaults).
std::shared_ptr<Applet> make_ctap2_applet(const nlohmann::json& options);

}  // namespace quillbox::sim
