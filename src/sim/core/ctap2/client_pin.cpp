// authenticatorClientPIN: PIN retries, key agreement, setting and changing the PIN, and tokens.
#include "sim/core/ctap2/cbor.hpp"
#include "sim/core/ctap2/commands.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {

namespace subcommand {
// Subcommand numbers read from the request. Any other value refuses with INVALID_SUBCOMMAND.
constexpr std::uint64_t GET_PIN_RETRIES = 0x01;
constexpr std::uint64_t GET_KEY_AGREEMENT = 0x02;
constexpr std::uint64_t SET_PIN = 0x03;
constexpr std::uint64_t CHANGE_PIN = 0x04;
constexpr std::uint64_t GET_PIN_TOKEN = 0x05;
constexpr std::uint64_t GET_TOKEN_WITH_PERMISSIONS = 0x09;
}  // namespace subcommand

namespace parameter {
// Keys of the request map. Keys not listed here are left unread.
constexpr std::int64_t PIN_UV_AUTH_PROTOCOL = 0x01;
constexpr std::int64_t SUBCOMMAND = 0x02;
constexpr std::int64_t KEY_AGREEMENT = 0x03;
constexpr std::int64_t PIN_UV_AUTH_PARAM = 0x04;
constexpr std::int64_t NEW_PIN_ENC = 0x05;
constexpr std::int64_t PIN_HASH_ENC = 0x06;
constexpr std::int64_t PERMISSIONS = 0x09;
constexpr std::int64_t RP_ID = 0x0A;
}  // namespace parameter

namespace answer {
// Keys of the answer maps.
constexpr std::int64_t KEY_AGREEMENT = 0x01;
constexpr std::int64_t PIN_UV_AUTH_TOKEN = 0x02;
constexpr std::int64_t PIN_RETRIES = 0x03;
constexpr std::int64_t POWER_CYCLE_STATE = 0x04;
}  // namespace answer

// What a token obtained the older way (getPinToken) may serve.
constexpr std::uint64_t DEFAULT_PERMISSIONS =
    permission::MAKE_CREDENTIAL | permission::GET_ASSERTION;

// Tokens may serve makeCredential, getAssertion and, where the authenticator offers it,
// credential management: there are no biometrics, large blobs or configuration to grant access
// to.
std::uint64_t grantable_permissions(const Authenticator& authenticator) {
    // Example: when credential management is offered, a request for makeCredential plus credential
    // management passes the check in get_token_with_permissions. Without it, the same request
    // refuses with UNAUTHORIZED_PERMISSION.
    return DEFAULT_PERMISSIONS |
           (authenticator.credential_management() ? permission::CREDENTIAL_MANAGEMENT : 0);
}

// Turns an absent typed parameter into MISSING_PARAMETER. A present value of the wrong type has
// already thrown inside the accessor.
template <class Value>
Value required(std::optional<Value> value) {
    if (!value)
        throw CommandError(status::MISSING_PARAMETER);
    return std::move(*value);
}

// The same check for a raw item found by key, whose type is checked later by whoever reads it.
const cbor_item_t* required(const cbor_item_t* item) {
    if (item == nullptr)
        throw CommandError(status::MISSING_PARAMETER);
    return item;
}

// The parameters that open every exchange under a shared secret.
struct Exchange {
    // Version number passed to Authenticator::protocol to pick the PIN protocol.
    std::uint64_t protocol_version;
    // Borrowed from the Parameters tree and valid only while that tree lives. It is handed to the
    // protocol's decapsulate.
    const cbor_item_t* platform_key;
};

Exchange exchange_parameters(const Parameters& parameters) {
    // Braced initialisers evaluate left to right, so a missing protocol version is reported before
    // a missing key agreement.
    return {required(parameters.unsigned_value(parameter::PIN_UV_AUTH_PROTOCOL)),
            required(parameters.find(parameter::KEY_AGREEMENT))};
}

Bytes get_pin_retries(const Authenticator& authenticator) {
    // Needs no PIN or token. It reports the retry counter and whether the PIN is blocked until a
    // power cycle.
    return encode(CborMapBuilder()
                      .add(answer::PIN_RETRIES, cbor_unsigned(authenticator.pin().retries()))
                      .add(answer::POWER_CYCLE_STATE,
                           cbor_bool(authenticator.pin().blocked_until_power_cycle()))
                      .build());
}

Bytes get_key_agreement(const Authenticator& authenticator, const Parameters& parameters) {
    // Only the protocol version is needed. The answer carries that protocol's public key.
    const PinProtocol& protocol = authenticator.protocol(
        required(parameters.unsigned_value(parameter::PIN_UV_AUTH_PROTOCOL)));
    return encode(CborMapBuilder().add(answer::KEY_AGREEMENT, protocol.public_key()).build());
}

void set_new_pin(Authenticator& authenticator, const PinProtocol& protocol,
                 const SecureBytes& shared_secret, ByteView new_pin_enc) {
    const auto padded_pin = protocol.decrypt(shared_secret, new_pin_enc);
    // A new PIN that fails to decrypt is refused as a policy violation before the stored PIN is
    // touched.
    if (!padded_pin)
        throw CommandError(status::PIN_POLICY_VIOLATION);
    authenticator.pin().set_padded(*padded_pin);
}

// Checks the PIN hash the platform encrypted. Every mismatch also replaces the key-agreement
// key, so a platform guessing PINs has to agree on a new secret for each guess.
void verify_pin(Authenticator& authenticator, PinProtocol& protocol,
                const SecureBytes& shared_secret, ByteView pin_hash_enc) {
    const auto pin_hash = protocol.decrypt(shared_secret, pin_hash_enc);
    if (!pin_hash)
        throw CommandError(status::INVALID_PARAMETER);
    // attempt returns a CTAP2 status. Any status other than OK becomes the refusal, after the key
    // has been replaced.
    const std::uint8_t verdict = authenticator.pin().attempt(pin_hash->view());
    if (verdict != status::OK) {
        protocol.regenerate();
        throw CommandError(verdict);
    }
}

Bytes set_pin(Authenticator& authenticator, const Parameters& parameters) {
    const auto new_pin_enc = parameters.bytes_value(parameter::NEW_PIN_ENC);
    const auto pin_uv_auth_param = parameters.bytes_value(parameter::PIN_UV_AUTH_PARAM);
    // All parameters are read, and so type-checked, before any is required. A missing protocol or
    // key agreement refuses before a missing new PIN or auth param.
    const Exchange exchange = exchange_parameters(parameters);
    if (!new_pin_enc || !pin_uv_auth_param)
        throw CommandError(status::MISSING_PARAMETER);

    const PinProtocol& protocol = authenticator.protocol(exchange.protocol_version);
    // Only a first PIN can be set here. Replacing an existing one goes through changePIN and needs
    // the current PIN.
    if (authenticator.pin().is_set())
        throw CommandError(status::NOT_ALLOWED);
    const SecureBytes shared_secret = protocol.decapsulate(exchange.platform_key);
    // The platform's MAC over the encrypted new PIN must match under the shared secret before
    // anything is decrypted.
    if (!protocol.verify(shared_secret.view(), *new_pin_enc, *pin_uv_auth_param)) {
        throw CommandError(status::PIN_AUTH_INVALID);
    }
    set_new_pin(authenticator, protocol, shared_secret, *new_pin_enc);
    return {};
}

Bytes change_pin(Authenticator& authenticator, const Parameters& parameters) {
    const auto new_pin_enc = parameters.bytes_value(parameter::NEW_PIN_ENC);
    const auto pin_hash_enc = parameters.bytes_value(parameter::PIN_HASH_ENC);
    const auto pin_uv_auth_param = parameters.bytes_value(parameter::PIN_UV_AUTH_PARAM);
    const Exchange exchange = exchange_parameters(parameters);
    if (!new_pin_enc || !pin_hash_enc || !pin_uv_auth_param)
        throw CommandError(status::MISSING_PARAMETER);

    PinProtocol& protocol = authenticator.protocol(exchange.protocol_version);
    // A blocked PIN refuses before any key agreement or decryption, so attempt is not reached and
    // no try is counted.
    if (const auto refused = authenticator.pin().refusal())
        throw CommandError(*refused);
    const SecureBytes shared_secret = protocol.decapsulate(exchange.platform_key);
    // The MAC covers newPinEnc followed by pinHashEnc, so neither part can be replaced on its own.
    Bytes authenticated = *new_pin_enc;
    authenticated.insert(authenticated.end(), pin_hash_enc->begin(), pin_hash_enc->end());
    if (!protocol.verify(shared_secret.view(), authenticated, *pin_uv_auth_param)) {
        throw CommandError(status::PIN_AUTH_INVALID);
    }
    // The current PIN is checked before the new one is stored, so a wrong PIN leaves the old one
    // in place. After a successful change, existing tokens are reset.
    verify_pin(authenticator, protocol, shared_secret, *pin_hash_enc);
    set_new_pin(authenticator, protocol, shared_secret, *new_pin_enc);
    authenticator.reset_tokens();
    return {};
}

// Both ways of asking for a token with the PIN end here once their own parameters are checked.
Bytes issue_token(Authenticator& authenticator, const Exchange& exchange, ByteView pin_hash_enc,
                  std::uint64_t permissions) {
    PinProtocol& protocol = authenticator.protocol(exchange.protocol_version);
    if (const auto refused = authenticator.pin().refusal())
        throw CommandError(*refused);
    const SecureBytes shared_secret = protocol.decapsulate(exchange.platform_key);
    verify_pin(authenticator, protocol, shared_secret, pin_hash_enc);
    // Earlier tokens are reset before the new grant. The answer carries the token encrypted under
    // the shared secret.
    authenticator.reset_tokens();
    authenticator.grant(permissions);
    return encode(
        CborMapBuilder()
            .add(answer::PIN_UV_AUTH_TOKEN, cbor_bytes(protocol.encrypted_token(shared_secret)))
            .build());
}

Bytes get_pin_token(Authenticator& authenticator, const Parameters& parameters) {
    const auto pin_hash_enc = parameters.bytes_value(parameter::PIN_HASH_ENC);
    const Exchange exchange = exchange_parameters(parameters);
    // required runs after exchange_parameters, so a missing protocol or key agreement is reported
    // before a missing pinHashEnc.
    return issue_token(authenticator, exchange, required(pin_hash_enc), DEFAULT_PERMISSIONS);
}

Bytes get_token_with_permissions(Authenticator& authenticator, const Parameters& parameters) {
    const auto pin_hash_enc = parameters.bytes_value(parameter::PIN_HASH_ENC);
    const auto permissions = parameters.unsigned_value(parameter::PERMISSIONS);
    static_cast<void>(parameters.text_value(parameter::RP_ID));  // optional, but text when sent
    const Exchange exchange = exchange_parameters(parameters);
    if (!pin_hash_enc || !permissions)
        throw CommandError(status::MISSING_PARAMETER);

    authenticator.protocol(exchange.protocol_version);  // an unknown protocol is refused first
    // An empty permission set is malformed. Asking for bits outside grantable_permissions is an
    // authorisation refusal. Both checks happen before the PIN is tried, so neither costs a retry.
    if (*permissions == 0)
        throw CommandError(status::INVALID_PARAMETER);
    if ((*permissions & ~grantable_permissions(authenticator)) != 0)
        throw CommandError(status::UNAUTHORIZED_PERMISSION);
    return issue_token(authenticator, exchange, *pin_hash_enc, *permissions);
}

}  // namespace

Bytes client_pin(Authenticator& authenticator, ByteView request) {
    const Parameters parameters = Parameters::parse(request);
    // An empty request parses to no entries, so it refuses here with MISSING_PARAMETER.
    switch (required(parameters.unsigned_value(parameter::SUBCOMMAND))) {
        case subcommand::GET_PIN_RETRIES:
            return get_pin_retries(authenticator);
        case subcommand::GET_KEY_AGREEMENT:
            return get_key_agreement(authenticator, parameters);
        case subcommand::SET_PIN:
            return set_pin(authenticator, parameters);
        case subcommand::CHANGE_PIN:
            return change_pin(authenticator, parameters);
        case subcommand::GET_PIN_TOKEN:
            return get_pin_token(authenticator, parameters);
        case subcommand::GET_TOKEN_WITH_PERMISSIONS:
            return get_token_with_permissions(authenticator, parameters);
        default:
            throw CommandError(status::INVALID_SUBCOMMAND);
    }
}

}  // namespace quillbox::sim::ctap2
