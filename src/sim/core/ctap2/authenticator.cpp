/*
 * Builds the authenticator's state from its options and implements the resets that clear parts of
 * it. power_cycle regenerates every protocol's keys, drops the token and its permissions, ends
 * enumerations and lets the PIN store do its own power cycle. factory_reset first clears the PIN
 * and credentials, then runs power_cycle.
 */
#include "sim/core/ctap2/authenticator.hpp"

#include "sim/core/ctap2/crypto.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {
// The size of the user handles made up for preset credentials.
constexpr std::size_t USER_ID_SIZE = 16;
}  // namespace

Authenticator::Authenticator(const AuthenticatorOptions& options)
    : aaguid_(options.aaguid),
      firmware_version_(options.firmware_version),
      max_msg_size_(options.max_msg_size),
      pin_(options.pin, options.pin_retries),
      credential_management_(options.credential_management),
      credentials_(options.max_credentials) {
    // Protocols are kept in the order of options.pin_protocols, which protocols() reports as the
    // preference order.
    for (const std::uint8_t version : options.pin_protocols)
        protocols_.push_back(make_pin_protocol(version));
    for (const PresetCredential& preset : options.credentials) {
        // Each preset gets a fresh random 16-byte user handle, so the handles differ from run to
        // run.
        const Bytes user_id = crypto::random_bytes(USER_ID_SIZE);
        credentials_.create(preset.rp_id, std::nullopt,
                            {user_id, preset.user_name, preset.display_name});
    }
}

PinProtocol& Authenticator::protocol(std::uint64_t version) const {
    for (const auto& protocol : protocols_) {
        // The first protocol with that version wins.
        if (protocol->version() == version)
            return *protocol;
    }
    throw CommandError(status::INVALID_PARAMETER);
}

void Authenticator::reset_tokens() {
    for (const auto& protocol : protocols_)
        protocol->reset_token();
    // With permissions at zero, no call to token_allows passes until grant is called again.
    token_permissions_ = 0;
}

bool Authenticator::token_allows(std::uint64_t protocol_version, ByteView message,
                                 ByteView pin_uv_auth_param, std::uint64_t permissions) const {
    const PinProtocol& chosen = protocol(protocol_version);
    // Both the MAC and the permissions must pass. Example: a token granted 0x03 allows
    // GET_ASSERTION (0x02), but it refuses CREDENTIAL_MANAGEMENT because 0x03 & 0x04 is 0.
    return chosen.verify_with_token(message, pin_uv_auth_param) &&
           (token_permissions_ & permissions) == permissions;
}

void Authenticator::end_enumerations() {
    pending_parties_.clear();
    pending_credentials_.clear();
}

void Authenticator::power_cycle() {
    pin_.power_cycle();
    for (const auto& protocol : protocols_)
        protocol->regenerate();
    reset_tokens();
    end_enumerations();
}

void Authenticator::factory_reset() {
    pin_.clear();
    credentials_.clear();
    // power_cycle runs last, so tokens and enumerations that relate to the cleared credentials are
    // dropped as well.
    power_cycle();
}

}  // namespace quillbox::sim::ctap2
