// The credential commands of the secrets app: store, list, read, change, remove and use.
#include <cstddef>

#include "sim/core/secrets/secrets_key.hpp"
#include "sim/core/secrets/status_words.hpp"
#include "sim/core/secrets/tlv.hpp"

namespace quillbox::sim::secrets {

namespace {

constexpr std::uint8_t LIST_WITH_PROPERTIES = 0x01;

void require(bool condition) {
    if (!condition)
        throw Refusal{sw::INCORRECT_DATA};
}

// A password-safe field of a request: an empty value clears the field.
SecureBytes pws_field(const SecureBytes& value) {
    require(value.size() <= limits::MAX_PWS_FIELD_SIZE);
    return value;
}

void store_pws_fields(const TlvFields& fields, Credential& credential) {
    if (const auto* login = fields.find(tag::PWS_LOGIN))
        credential.login = pws_field(*login);
    if (const auto* password = fields.find(tag::PWS_PASSWORD))
        credential.password = pws_field(*password);
    if (const auto* metadata = fields.find(tag::PWS_METADATA))
        credential.metadata = pws_field(*metadata);
}

Bytes full_response(const Credential& credential, ByteView mac) {
    Bytes value{credential.digits};
    value.insert(value.end(), mac.begin(), mac.end());
    Bytes out;
    append_tlv(out, tag::FULL_RESPONSE, value);
    return out;
}

Bytes truncated_response(const Credential& credential, ByteView mac) {
    Bytes value{credential.digits};
    append_be32(value, dynamic_truncate(mac));
    Bytes out;
    append_tlv(out, tag::TRUNCATED_RESPONSE, value);
    return out;
}

}  // namespace

Bytes SecretsKey::put(const CommandApdu& apdu) {
    const bool pws = version_at_least(PWS_VERSION);
    // The properties byte follows its tag directly, without a length.
    TlvFields fields =
        pws ? TlvFields(decode_tlv(apdu.data.view(), tag::PROPERTIES),
                        {tag::NAME, tag::KEY, tag::PROPERTIES, tag::INITIAL_COUNTER, tag::PWS_LOGIN,
                         tag::PWS_PASSWORD, tag::PWS_METADATA})
            : TlvFields(decode_tlv(apdu.data.view(), tag::PROPERTIES),
                        {tag::NAME, tag::KEY, tag::PROPERTIES, tag::INITIAL_COUNTER});
    Credential credential;
    credential.name = fields.require(tag::NAME).bytes();
    require(valid_name(credential.name));

    const ByteView key = fields.require(tag::KEY).view();
    require(key.size() >= 2);
    const auto kind = kind_from_attribute(key[0]);
    require(kind.has_value() && (*kind != Kind::NotSet || pws));
    const auto algorithm = algorithm_from_attribute(key[0]);
    if (!algorithm) {
        // SHA-512 is a known algorithm this key cannot compute; anything else is garbage.
        constexpr std::uint8_t SHA512 = 0x03;
        throw Refusal{(key[0] & 0x0F) == SHA512 ? sw::FUNCTION_NOT_SUPPORTED : sw::INCORRECT_DATA};
    }
    if (!valid_algorithm(*kind, *algorithm))
        throw Refusal{sw::FUNCTION_NOT_SUPPORTED};
    credential.kind = *kind;
    credential.algorithm = *algorithm;
    credential.digits = key[1];
    require(valid_digits(credential.kind, credential.digits));
    credential.secret = SecureBytes(Bytes(key.begin() + 2, key.end()));
    require(valid_secret(credential.kind, credential.secret.view()));

    if (const auto* properties = fields.find(tag::PROPERTIES)) {
        // Unknown property bits are ignored, as a key does with bits of later protocol versions.
        credential.touch_required = (properties->bytes()[0] & store_property::TOUCH_REQUIRED) != 0;
        credential.pin_protected = (properties->bytes()[0] & store_property::PIN_PROTECTED) != 0;
    }
    if (const auto* counter = fields.find(tag::INITIAL_COUNTER)) {
        require(counter->size() == 4);
        // Only counter-based kinds keep it; for the others it has no meaning.
        if (credential.kind == Kind::Hotp || credential.kind == Kind::HotpReverse) {
            credential.counter = read_be32(counter->view());
        }
    }
    store_pws_fields(fields, credential);

    // A credential under the PIN can only be made by someone who has just shown the PIN.
    if (credential.pin_protected && !pin_.verified())
        throw Refusal{sw::SECURITY_STATUS_NOT_SATISFIED};
    // Never overwrite: an existing entry may be PIN-protected and hidden from this host.
    if (store_.find(credential.name) != nullptr)
        throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
    if (store_.full())
        throw Refusal{sw::NOT_ENOUGH_MEMORY};
    store_.add(std::move(credential));
    return {};
}

Bytes SecretsKey::remove(const CommandApdu& apdu, KeyContext& context) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::NAME});
    const ByteView name = fields.require(tag::NAME).view();
    // Removing what is not there is no failure: the host gets the state it asked for.
    if (store_.find(name) == nullptr)
        return {};
    const Credential& credential = reachable_credential(name);
    if (credential.touch_required)
        require_touch(context);
    store_.remove(name);
    return {};
}

Bytes SecretsKey::list(const CommandApdu& apdu) {
    // No data: the plain list. One byte: the list version the host reads; 1 and later get the
    // properties byte, from the version that introduced it.
    if (apdu.data.size() > 1)
        throw Refusal{sw::WRONG_LENGTH};
    const bool with_properties = version_at_least(PWS_VERSION) && apdu.data.size() == 1 &&
                                 apdu.data.bytes()[0] >= LIST_WITH_PROPERTIES;
    Bytes out;
    for (const auto& credential : store_.all()) {
        // PIN-protected entries stay invisible until the PIN has been verified.
        if (!reachable(credential))
            continue;
        Bytes entry{credential.attribute_byte()};
        entry.insert(entry.end(), credential.name.begin(), credential.name.end());
        if (with_properties)
            entry.push_back(credential.list_properties());
        append_tlv(out, tag::NAME_LIST, entry);
    }
    return out;
}

Bytes SecretsKey::calculate(const CommandApdu& apdu, KeyContext& context) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::NAME, tag::CHALLENGE});
    Credential& credential = reachable_credential(fields.require(tag::NAME).view());
    Bytes message;
    switch (credential.kind) {
        case Kind::Hotp:
            // The key's own counter is the message; a challenge sent along is ignored.
            message = counter_message(credential.counter);
            break;
        case Kind::Totp:
            // The time step, computed by the host, as the 8-byte counter.
            message = fields.require(tag::CHALLENGE).bytes();
            require(message.size() == limits::TOTP_CHALLENGE_SIZE);
            break;
        case Kind::Hmac:
            message = fields.require(tag::CHALLENGE).bytes();
            require(message.size() <= limits::MAX_HMAC_CHALLENGE);
            break;
        case Kind::HotpReverse:  // its codes come from the host, the key only checks them
        case Kind::NotSet:       // no secret to compute with
            throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
    }
    if (credential.touch_required)
        require_touch(context);
    const SecureBytes mac = hmac(credential.algorithm, credential.secret.view(), message);
    if (credential.kind == Kind::Hotp)
        ++credential.counter;
    return apdu.p2 == 0x00 ? full_response(credential, mac.view())
                           : truncated_response(credential, mac.view());
}

Bytes SecretsKey::verify_code(const CommandApdu& apdu, KeyContext& context) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::NAME, tag::FULL_RESPONSE});
    Credential& credential = reachable_credential(fields.require(tag::NAME).view());
    const SecureBytes& code = fields.require(tag::FULL_RESPONSE);
    require(code.size() == 4);
    if (credential.kind != Kind::HotpReverse)
        throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
    if (credential.touch_required)
        require_touch(context);
    // Only the code of the current counter is accepted (no look-ahead window), and a match moves
    // the counter on so that a code works once.
    const SecureBytes mac =
        hmac(credential.algorithm, credential.secret.view(), counter_message(credential.counter));
    const std::uint32_t expected = decimal_code(dynamic_truncate(mac.view()), credential.digits);
    if (read_be32(code.view()) != expected)
        throw Refusal{sw::VERIFICATION_FAILED};
    ++credential.counter;
    return {};
}

Bytes SecretsKey::get_credential(const CommandApdu& apdu, KeyContext& context) {
    const TlvFields fields(decode_tlv(apdu.data.view()), {tag::NAME});
    const Credential& credential = reachable_credential(fields.require(tag::NAME).view());
    if (credential.touch_required)
        require_touch(context);
    // Never the one-time-password secret: it does not leave the key.
    Bytes out;
    append_tlv(out, tag::NAME, credential.name);
    if (!credential.login.empty())
        append_tlv(out, tag::PWS_LOGIN, credential.login.view());
    if (!credential.password.empty())
        append_tlv(out, tag::PWS_PASSWORD, credential.password.view());
    if (!credential.metadata.empty())
        append_tlv(out, tag::PWS_METADATA, credential.metadata.view());
    append_tlv(out, tag::PROPERTIES, Bytes{credential.list_properties()});
    return out;
}

Bytes SecretsKey::update_credential(const CommandApdu& apdu, KeyContext& context) {
    // The current name comes first; a second name entry is the new name.
    std::vector<TlvEntry> entries = decode_tlv(apdu.data.view());
    std::vector<Bytes> names;
    std::erase_if(entries, [&](const TlvEntry& entry) {
        if (entry.tag != tag::NAME)
            return false;
        names.push_back(entry.value.bytes());
        return true;
    });
    require(names.size() == 1 || names.size() == 2);
    const TlvFields fields(std::move(entries),
                           {tag::PROPERTIES, tag::PWS_LOGIN, tag::PWS_PASSWORD, tag::PWS_METADATA});

    Credential& credential = reachable_credential(names[0]);
    Credential changed = credential;
    if (names.size() == 2) {
        require(valid_name(names[1]));
        if (names[1] != credential.name && store_.find(names[1]) != nullptr) {
            throw Refusal{sw::CONDITIONS_OF_USE_NOT_SATISFIED};
        }
        changed.name = names[1];
    }
    if (const auto* properties = fields.find(tag::PROPERTIES)) {
        require(properties->size() == 1);
        // Only the touch flag can change here: PIN protection is chosen when a credential is
        // stored.
        changed.touch_required = (properties->bytes()[0] & store_property::TOUCH_REQUIRED) != 0;
    }
    store_pws_fields(fields, changed);
    // The touch guards the credential as it is now, so that it cannot be lifted without one.
    if (credential.touch_required)
        require_touch(context);
    credential = std::move(changed);
    return {};
}

}  // namespace quillbox::sim::secrets
