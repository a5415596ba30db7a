/*
 * Turns the JSON "secrets" object of a key's scenario entry into SecretsOptions, checking every
 * field and throwing ValueError with the field's name. Small readers return absent for a missing
 * field and throw for a wrong type, so callers can fill in defaults with value_or.
 * parse_secrets_options reads the top-level fields first and parse_credential reads each
 * credential, and unknown keys are refused at both levels. Secret texts such as the PIN,
 * credential secrets and password-safe fields are wiped from their temporary std::string copies
 * once they are copied into SecureBytes. Credentials are read last because their checks depend on
 * the version, the PIN and max_credentials.
 */
#include "sim/core/secrets/secrets_options.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillbox/errors.hpp"
#include "sim/core/secrets/otp.hpp"
#include "sim/core/secrets/pin_state.hpp"

namespace quillbox::sim::secrets {

namespace {

using nlohmann::json;

[[noreturn]] void invalid(std::string_view field, std::string_view reason) {
    throw ValueError(fmt::format("Invalid secrets option {}: {}", field, reason));
}

// `where` is put in front of the key in the message, so the prefix "credentials." and a stray key
// "foo" give "Unknown secrets option credentials.foo".
void reject_unknown(const json& object, std::string_view where,
                    std::initializer_list<std::string_view> known) {
    for (const auto& item : object.items()) {
        if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
            throw ValueError(fmt::format("Unknown secrets option {}{}", where, item.key()));
        }
    }
}

const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json& object, const char* name) {
    const json* value = member(object, name);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string())
        invalid(name, "must be a text");
    return value->get<std::string>();
}

// Accepts unsigned integers and signed integers that are not negative, so floats and negatives are
// refused before the unsigned read below can see them. Both bounds are inclusive.
std::optional<std::uint64_t> number(const json& object, const char* name, std::uint64_t low,
                                    std::uint64_t high) {
    const json* value = member(object, name);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_number_unsigned() &&
        !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
        invalid(name, "must be a whole number");
    }
    const auto n = value->get<std::uint64_t>();
    if (n < low || n > high)
        invalid(name, fmt::format("must be between {} and {}", low, high));
    return n;
}

bool flag(const json& object, const char* name) {
    const json* value = member(object, name);
    if (value == nullptr)
        return false;
    if (!value->is_boolean())
        invalid(name, "must be true or false");
    return value->get<bool>();
}

// Replaces from_hex's own message with one that names only the field, so the text being decoded
// never reaches the error.
Bytes hex_field(const std::string& value, const char* name) {
    try {
        return from_hex(value);
    } catch (const ValueError&) {
        invalid(name, "must be hexadecimal");
    }
}

std::array<std::uint8_t, 3> parse_version(const std::string& value) {
    std::array<std::uint8_t, 3> out{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t end = std::min(value.find('.', pos), value.size());
        const std::string part = value.substr(pos, end - pos);
        // The empty, length and digit checks come before stoul in the short-circuit chain, so
        // stoul only ever sees one to three digits and cannot throw.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(),
                         [](unsigned char ch) { return ch >= '0' && ch <= '9'; }) ||
            std::stoul(part) > 255 || (i < 2 && end == value.size()) ||
            (i == 2 && end != value.size())) {
            invalid("version", "must be major.minor.patch, each 0 to 255");
        }
        out[i] = static_cast<std::uint8_t>(std::stoul(part));
        pos = end + 1;
    }
    return out;
}

Kind parse_kind(const std::string& value) {
    if (value == "HOTP")
        return Kind::Hotp;
    if (value == "TOTP")
        return Kind::Totp;
    if (value == "HOTP_REVERSE")
        return Kind::HotpReverse;
    if (value == "HMAC")
        return Kind::Hmac;
    // "PWS" is a password-safe entry, which has no code kind.
    if (value == "PWS")
        return Kind::NotSet;
    invalid("credentials.kind", "must be HOTP, TOTP, HOTP_REVERSE, HMAC or PWS");
}

HashAlgorithm parse_algorithm(const std::string& value) {
    if (value == "SHA1")
        return HashAlgorithm::Sha1;
    if (value == "SHA256")
        return HashAlgorithm::Sha256;
    invalid("credentials.algorithm", "must be SHA1 or SHA256");
}

// Returns empty SecureBytes when the field is absent. A field that is present is refused below
// PWS_VERSION and when it is longer than limits::MAX_PWS_FIELD_SIZE.
SecureBytes pws_field(const json& entry, const char* name, bool pws_supported) {
    auto value = text(entry, name);
    if (!value)
        return {};
    if (!pws_supported)
        invalid(fmt::format("credentials.{}", name), "needs version 4.11.0 or newer");
    if (value->size() > limits::MAX_PWS_FIELD_SIZE)
        invalid(fmt::format("credentials.{}", name), "too long");
    SecureBytes out{std::string_view(*value)};
    secure_wipe(value->data(), value->size());
    return out;
}

Credential parse_credential(const json& entry, bool pws_supported) {
    if (!entry.is_object())
        invalid("credentials", "must be a list of objects");
    reject_unknown(entry, "credentials.",
                   {"name", "kind", "algorithm", "digits", "secret", "counter", "touch",
                    "pin_protected", "login", "password", "comment"});
    Credential credential;
    const auto name = text(entry, "name");
    if (!name || !valid_name(to_bytes(*name)))
        invalid("credentials.name", "must be 1 to 252 bytes");
    credential.name = to_bytes(*name);
    // A missing kind means PWS, so an entry with only a name becomes a password-safe entry, which
    // is accepted only from version 4.11.0.
    credential.kind = parse_kind(text(entry, "kind").value_or("PWS"));
    if (credential.kind == Kind::NotSet && !pws_supported) {
        invalid("credentials.kind", "PWS needs version 4.11.0 or newer");
    }
    credential.algorithm = parse_algorithm(text(entry, "algorithm").value_or("SHA1"));
    if (!valid_algorithm(credential.kind, credential.algorithm)) {
        invalid("credentials.algorithm", "HMAC slots use SHA1");
    }
    // Digits are first read in 0..255 so the uint8_t cast cannot truncate. valid_digits then
    // applies the kind's own rule, and the default is 6.
    credential.digits = static_cast<std::uint8_t>(number(entry, "digits", 0, 255).value_or(6));
    if (!valid_digits(credential.kind, credential.digits))
        invalid("credentials.digits", "must be 6 to 8");
    if (auto secret = text(entry, "secret")) {
        credential.secret = SecureBytes(hex_field(*secret, "credentials.secret"));
        secure_wipe(secret->data(), secret->size());
    }
    // A missing secret stays empty, and valid_secret decides whether the kind allows that.
    if (!valid_secret(credential.kind, credential.secret.view())) {
        invalid("credentials.secret", "must be 1 to 128 bytes for a code or HMAC credential");
    }
    // The counter is limited to the 32-bit range and defaults to 0.
    credential.counter = number(entry, "counter", 0, 0xFFFFFFFF).value_or(0);
    credential.touch_required = flag(entry, "touch");
    credential.pin_protected = flag(entry, "pin_protected");
    credential.login = pws_field(entry, "login", pws_supported);
    credential.password = pws_field(entry, "password", pws_supported);
    credential.metadata = pws_field(entry, "comment", pws_supported);
    return credential;
}

}  // namespace

// JSON null yields the defaults of SecretsOptions. Field order matters: the version comes before
// the credentials because it decides password-safe support, the PIN comes before pin_counter and
// pin_protected, and max_credentials comes before the count check.
SecretsOptions parse_secrets_options(const json& options) {
    SecretsOptions out;
    if (options.is_null())
        return out;
    if (!options.is_object())
        throw ValueError("The secrets options must be an object");
    reject_unknown(options, "",
                   {"version", "serial", "salt", "pin", "pin_attempts", "pin_counter",
                    "max_credentials", "response_chunk", "credentials"});
    if (auto version = text(options, "version"))
        out.version = parse_version(*version);
    if (auto serial = text(options, "serial")) {
        out.serial = hex_field(*serial, "serial");
        if (out.serial.empty() || out.serial.size() > 16)
            invalid("serial", "must be 1 to 16 bytes");
    }
    if (auto salt = text(options, "salt")) {
        out.salt = hex_field(*salt, "salt");
        // The salt must be exactly SALT_SIZE (8) bytes.
        if (out.salt->size() != SecretsOptions::SALT_SIZE)
            invalid("salt", "must be 8 bytes");
    }
    if (auto pin = text(options, "pin")) {
        if (!PinState::valid_length(to_bytes(*pin)))
            invalid("pin", "must be 4 to 128 bytes");
        out.pin = SecureBytes(std::string_view(*pin));
        secure_wipe(pin->data(), pin->size());
    }
    // Between 1 and 255 attempts, with 8 when the field is absent.
    out.pin_attempts =
        static_cast<std::uint8_t>(number(options, "pin_attempts", 1, 255).value_or(8));
    // The upper bound is the attempt count just read. With 8 attempts, a pin_counter from 0 to 8
    // is accepted, and any pin_counter is refused when no pin is given.
    if (auto counter = number(options, "pin_counter", 0, out.pin_attempts)) {
        if (!out.pin)
            invalid("pin_counter", "needs a pin");
        out.pin_counter = static_cast<std::uint8_t>(*counter);
    }
    out.max_credentials =
        number(options, "max_credentials", 1, 10000).value_or(out.max_credentials);
    // An absent field keeps the struct's default, so the chunk stays between 1 and
    // RESPONSE_CHUNK_MAX.
    out.response_chunk = number(options, "response_chunk", 1, SecretsOptions::RESPONSE_CHUNK_MAX)
                             .value_or(out.response_chunk);
    if (const json* credentials = member(options, "credentials")) {
        if (!credentials->is_array())
            invalid("credentials", "must be a list of objects");
        // std::array compares element by element from the first, so {4,10,9} is below PWS_VERSION
        // and {4,11,0} is not.
        const bool pws_supported = out.version >= PWS_VERSION;
        for (const auto& entry : *credentials) {
            Credential credential = parse_credential(entry, pws_supported);
            if (credential.pin_protected && !out.pin)
                invalid("credentials.pin_protected", "needs a pin");
            // Names are compared byte for byte against every earlier entry.
            for (const auto& other : out.credentials) {
                if (other.name == credential.name)
                    invalid("credentials.name", "used twice");
            }
            out.credentials.push_back(std::move(credential));
        }
        // The count is checked only after every entry is parsed, so a faulty entry is reported
        // before an over-long list.
        if (out.credentials.size() > out.max_credentials)
            invalid("credentials", "more than max_credentials");
    }
    return out;
}

}  // namespace quillbox::sim::secrets
