/*
 * Opens the chosen key's FIDO2 authenticator and turns failed PIN operations into CLI failures
 * that say how many PIN attempts remain.
 */
#include "cli/fido2_key.hpp"

#include <fmt/format.h>

#include "cli/failure_text.hpp"
#include "cli/failures.hpp"
#include "cli/keys.hpp"

namespace quillbox::cli {

// key is declared before fido, so it is initialized first and key->device() is ready here.
Fido2Key::Fido2Key(const Context& context)
    : key(select_firmware_key(context)), fido(fido2::Fido2Device::on(key->device())) {}

std::optional<int> retries_of(fido2::ClientPin& client) {
    try {
        return client.get_pin_retries();
    } catch (const Error&) {
        return std::nullopt;  // shown as unknown; the command itself did not fail
    }
}

void pin_failure(std::string_view operation, const Error& failure, fido2::ClientPin& client) {
    std::string text = fmt::format("{} failed: {}", operation, failure_text(failure));
    nlohmann::json details;
    const auto* ctap = dynamic_cast<const CtapError*>(&failure);
    // Only a rejected PIN asks the key again for its retries; if that request also fails, no count
    // is added.
    if (ctap != nullptr && ctap->code() == ctap_code::PIN_INVALID) {
        if (auto left = retries_of(client)) {
            text += fmt::format(" ({} attempts left)", *left);
            details = {{"pin_retries", *left}};
        }
    }
    throw CliFailure(classify(failure), text, details);
}

}  // namespace quillbox::cli
