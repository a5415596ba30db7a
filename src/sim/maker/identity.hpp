#pragma once
// A test maker's identity in a folder DIR:
//   DIR/ca/          the CA and the server certificate of the local release service
//   DIR/{part}/      the keys of each image format (see identity_part.hpp)
//   DIR/releases/    what the local release service publishes (release_store.hpp)
//   DIR/settings.json  a settings file for QUILLBOX_SETTINGS: the service's address, its CA as
//                      "ca_bundle", and every trust anchor of this identity
// Private keys are owner-only. init() on an existing identity keeps its keys.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "sim/core/key/key_description.hpp"

namespace quillbox::sim::maker {

// Creates (or completes) the identity and writes DIR/settings.json. The service's address stays
// what the settings file said, or "https://127.0.0.1:0" until a daemon serves the folder.
void init(const std::filesystem::path& dir);

// Whether DIR holds an identity (its CA); ValueError "No test maker in {dir} (run maker init)"
// otherwise.
void require_identity(const std::filesystem::path& dir);

// Points DIR/settings.json at the service on `port` (API and web base address, the
// application's release page); the rest of the file is kept.
void set_service_port(const std::filesystem::path& dir, std::uint16_t port);

// Makes the bootloaders of these virtual keys trust the identity in DIR (the LPC55 ROM's KEK and
// RKTH, the nRF52 bootloader's signing key), where a key names no trust anchors of its own.
void provision_keys(const std::filesystem::path& dir, std::vector<KeyDescription>& keys);

}  // namespace quillbox::sim::maker
