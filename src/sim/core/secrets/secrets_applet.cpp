/*
 * Builds a key's secrets app from its scenario options, which parse_secrets_options turns into the
 * settings SecretsKey takes.
 */
#include "sim/core/secrets/secrets_applet.hpp"

#include "sim/core/secrets/secrets_key.hpp"
#include "sim/core/secrets/secrets_options.hpp"

namespace quillbox::sim {

std::shared_ptr<Applet> make_secrets_applet(const nlohmann::json& options) {
    return std::make_shared<secrets::SecretsKey>(secrets::parse_secrets_options(options));
}

}  // namespace quillbox::sim
