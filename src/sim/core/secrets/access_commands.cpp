// The PIN and passphrase commands of the secrets app.
#include "sim/core/secrets/secrets_key.hpp"
#include "sim/core/secrets/status_words.hpp"
#include "sim/core/secrets/tlv.hpp"

namespace quillbox::sim::secrets {

namespace {

constexpr std::size_t CODE_KEY_MAX = 64;
constexpr std::size_t CODE_CHALLENGE_MAX = 64;

void require(bool condition) {
    if (!condition)
        throw Refusal{sw::INCORRECT_DATA};
}

// The status word of a PIN comparison that did not succeed.
void refuse_unless_correct(PinState::Check check) {
    switch (check) {
        case PinState::Check::Correct:
            return;
        case PinState::Check::Wrong:
            throw Refusal{sw::VERIFICATION_FAILED};
        case PinState::Check::Blocked:
            throw Refusal{sw::OPERATION_BLOCKED};
        // As VERIFY does when the card holds no reference data to compare with.
        case PinState::Check::NotSet:
            throw Refusal{sw::KEY_REFERENCE_NOT_FOUND};
    }
}

}  // namespace

Bytes SecretsKey::set_pin(const CommandApdu& apdu) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::PIN});
    const SecureBytes& pin = fields.require(tag::PIN);
    // A set PIN is only replaced by CHANGE PIN, which needs the current one.
    if (pin_.is_set())
        throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
    require(PinState::valid_length(pin.view()));
    pin_.set(pin.view());
    return {};
}

Bytes SecretsKey::change_pin(const CommandApdu& apdu) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::PIN, tag::NEW_PIN});
    const SecureBytes& current = fields.require(tag::PIN);
    const SecureBytes& replacement = fields.require(tag::NEW_PIN);
    // A malformed new PIN is refused before the current one is tried, so it costs no attempt.
    require(PinState::valid_length(replacement.view()));
    refuse_unless_correct(pin_.check(current.view()));
    // The current PIN was shown, so the key stays verified under the new one.
    pin_.set(replacement.view());
    return {};
}

Bytes SecretsKey::verify_pin(const CommandApdu& apdu) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::PIN});
    refuse_unless_correct(pin_.check(fields.require(tag::PIN).view()));
    return {};
}

Bytes SecretsKey::set_code(const CommandApdu& apdu) {
    const TlvFields fields(decode_tlv(apdu.data.view()),
                           {tag::KEY, tag::CHALLENGE, tag::FULL_RESPONSE});
    const ByteView key = fields.require(tag::KEY).view();
    if (key.empty()) {
        require(!fields.has(tag::CHALLENGE) && !fields.has(tag::FULL_RESPONSE));
        code_.clear();
        return {};
    }
    // The attribute byte of a time-based key; its algorithm is the one of the challenges.
    require(kind_from_attribute(key[0]) == Kind::Totp);
    const auto algorithm = algorithm_from_attribute(key[0]);
    require(algorithm.has_value());
    const ByteView secret = key.subspan(1);
    require(!secret.empty() && secret.size() <= CODE_KEY_MAX);
    const ByteView challenge = fields.require(tag::CHALLENGE).view();
    require(!challenge.empty() && challenge.size() <= CODE_CHALLENGE_MAX);
    // The host proves it derived the key it sends: a wrong proof would lock the user out.
    const SecureBytes expected = hmac(*algorithm, secret, challenge);
    require(equal_secrets(fields.require(tag::FULL_RESPONSE).view(), expected.view()));
    code_.set(*algorithm, secret);
    return {};
}

Bytes SecretsKey::validate(const CommandApdu& apdu) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::FULL_RESPONSE, tag::CHALLENGE});
    const ByteView response = fields.require(tag::FULL_RESPONSE).view();
    const ByteView host_challenge = fields.require(tag::CHALLENGE).view();
    require(!host_challenge.empty() && host_challenge.size() <= CODE_CHALLENGE_MAX);
    if (!code_.is_set() || !code_.challenge_pending())
        throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
    const auto answer = code_.validate(response, host_challenge);
    if (!answer)
        throw Refusal{sw::VERIFICATION_FAILED};
    Bytes out;
    append_tlv(out, tag::FULL_RESPONSE, answer->view());
    return out;
}

}  // namespace quillbox::sim::secrets
