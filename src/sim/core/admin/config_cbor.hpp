#pragma once
// CBOR forms of the configuration commands: the field list the key sends and the key/value map
// it receives.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillbox/bytes.hpp"
#include "sim/core/admin/config_store.hpp"

namespace quillbox::sim {

// An array of maps {"n": name, "c": touch, "r": reboot, "d": destructive, "t": type number}.
Bytes encode_config_fields(const std::vector<ConfigFieldSpec>& fields);

// The texts under "key" and "value" of a CBOR map (other entries ignored); absent when the data
// is not exactly one such map with two UTF-8 texts.
std::optional<std::pair<std::string, std::string>> decode_config_assignment(ByteView data);

}  // namespace quillbox::sim
