/*
 * Maps a credential's attribute byte to its kind (high nibble) and hash algorithm (low nibble),
 * builds the properties byte of list and read answers, checks the shape of names, digits, secrets
 * and kind/algorithm pairs, and finds or removes credentials by exact name. PUT decodes the
 * attribute with the first two functions, applies the valid_ checks, and only then adds to the
 * store; lookups scan the vector in stored order.
 */
#include "sim/core/secrets/credential_store.hpp"

#include <algorithm>

namespace quillbox::sim::secrets {

// Only the high nibble counts: 0x21 gives Totp. A high nibble of 0x00 or 0x50 to 0xE0 gives
// nullopt, which PUT refuses as incorrect data.
std::optional<Kind> kind_from_attribute(std::uint8_t attribute) {
    switch (attribute & 0xF0) {
        case 0x10:
            return Kind::Hotp;
        case 0x20:
            return Kind::Totp;
        case 0x30:
            return Kind::HotpReverse;
        case 0x40:
            return Kind::Hmac;
        case 0xF0:
            return Kind::NotSet;
        default:
            return std::nullopt;
    }
}

// Only the low nibble counts: 0x22 gives Sha256. Every other nibble, 0x03 included, gives nullopt;
// PUT then tells 0x03 apart as not supported.
std::optional<HashAlgorithm> algorithm_from_attribute(std::uint8_t attribute) {
    switch (attribute & 0x0F) {
        case 0x01:
            return HashAlgorithm::Sha1;
        case 0x02:
            return HashAlgorithm::Sha256;
        default:
            return std::nullopt;
    }
}

// Uses the list_property bits, not the store_property bits PUT reads: touch is 0x01 here but 0x02
// in a store request. A touch-required entry with a login gives 0x05.
std::uint8_t Credential::list_properties() const {
    std::uint8_t properties = 0;
    if (touch_required)
        properties |= list_property::TOUCH_REQUIRED;
    if (pin_protected)
        properties |= list_property::PIN_PROTECTED;
    if (has_password_safe_data())
        properties |= list_property::PWS_DATA;
    return properties;
}

bool valid_name(ByteView name) {
    // An empty name fails, and so does one over 252 bytes; 252 itself passes.
    return !name.empty() && name.size() <= limits::MAX_NAME_SIZE;
}

bool valid_digits(Kind kind, std::uint8_t digits) {
    // Only codes are made of digits; HMAC slots and password entries keep whatever they were given.
    if (kind == Kind::Hmac || kind == Kind::NotSet)
        return true;
    // For code kinds 6, 7 and 8 pass; 5 or 9 fail.
    return digits >= limits::MIN_DIGITS && digits <= limits::MAX_DIGITS;
}

bool valid_secret(Kind kind, ByteView secret) {
    // Over 128 bytes fails for every kind; an empty secret passes only for a password-safe entry
    // (NotSet).
    if (secret.size() > limits::MAX_SECRET_SIZE)
        return false;
    return kind == Kind::NotSet || !secret.empty();
}

bool valid_algorithm(Kind kind, HashAlgorithm algorithm) {
    return kind != Kind::Hmac || algorithm == HashAlgorithm::Sha1;
}

Credential* CredentialStore::find(ByteView name) {
    // Compares whole names, so a name that is a prefix of another does not match it. The returned
    // pointer points into the vector, so a later add or remove can invalidate it.
    auto it = std::find_if(credentials_.begin(), credentials_.end(), [&](const Credential& c) {
        return std::equal(c.name.begin(), c.name.end(), name.begin(), name.end());
    });
    return it == credentials_.end() ? nullptr : &*it;
}

void CredentialStore::remove(ByteView name) {
    // Erases every entry whose name matches exactly and keeps the order of the rest; an absent
    // name leaves the store unchanged.
    std::erase_if(credentials_, [&](const Credential& c) {
        return std::equal(c.name.begin(), c.name.end(), name.begin(), name.end());
    });
}

}  // namespace quillbox::sim::secrets
