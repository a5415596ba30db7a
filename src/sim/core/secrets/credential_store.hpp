#pragma once
// The credentials a key holds, in the order they were stored, with the limits the key enforces.
// PIN protection is an access rule here: a real key would keep those secrets encrypted under the
// PIN, the simulator only needs to refuse them the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"
#include "sim/core/secrets/otp.hpp"

namespace quillbox::sim::secrets {

// The high nibble of a credential's attribute byte.
enum class Kind : std::uint8_t {
    Hotp = 0x10,
    Totp = 0x20,
    HotpReverse = 0x30,
    Hmac = 0x40,
    NotSet = 0xF0,  // a password-safe entry without a one-time-password part
};

std::optional<Kind> kind_from_attribute(std::uint8_t attribute);
std::optional<HashAlgorithm> algorithm_from_attribute(std::uint8_t attribute);

namespace limits {
// Names stay below one TLV fragment even inside a list entry (attribute byte + name +
// properties byte), so that neither side can mistake two entries for the fragments of one.
inline constexpr std::size_t MAX_NAME_SIZE = 252;
inline constexpr std::size_t MAX_SECRET_SIZE = 128;
inline constexpr std::size_t MAX_PWS_FIELD_SIZE = 255;
inline constexpr std::uint8_t MIN_DIGITS = 6;
inline constexpr std::uint8_t MAX_DIGITS = 8;
inline constexpr std::size_t MAX_HMAC_CHALLENGE = 64;
inline constexpr std::size_t TOTP_CHALLENGE_SIZE = 8;
}  // namespace limits

// The properties byte of a list entry and of a read credential.
namespace list_property {
inline constexpr std::uint8_t TOUCH_REQUIRED = 0x01;
inline constexpr std::uint8_t PIN_PROTECTED = 0x02;
inline constexpr std::uint8_t PWS_DATA = 0x04;
}  // namespace list_property

// The properties byte a credential is stored or updated with.
namespace store_property {
inline constexpr std::uint8_t TOUCH_REQUIRED = 0x02;
inline constexpr std::uint8_t PIN_PROTECTED = 0x04;
}  // namespace store_property

struct Credential {
    Bytes name;
    Kind kind = Kind::NotSet;
    HashAlgorithm algorithm = HashAlgorithm::Sha1;
    std::uint8_t digits = 6;
    SecureBytes secret;
    std::uint64_t counter = 0;  // HOTP and reverse HOTP
    bool touch_required = false;
    bool pin_protected = false;
    // Password-safe fields; an empty field is not stored.
    SecureBytes login;
    SecureBytes password;
    SecureBytes metadata;

    std::uint8_t attribute_byte() const {
        return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) |
                                         static_cast<std::uint8_t>(algorithm));
    }
    bool has_password_safe_data() const {
        return !login.empty() || !password.empty() || !metadata.empty();
    }
    std::uint8_t list_properties() const;
};

// Shape rules shared by the commands that store credentials and by the scenario loader.
bool valid_name(ByteView name);
bool valid_digits(Kind kind, std::uint8_t digits);
bool valid_secret(Kind kind, ByteView secret);
// The algorithms each kind can be computed with (HMAC slots are HMAC-SHA1 only).
bool valid_algorithm(Kind kind, HashAlgorithm algorithm);

class CredentialStore {
  public:
    explicit CredentialStore(std::size_t capacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    bool full() const { return credentials_.size() >= capacity_; }

    Credential* find(ByteView name);
    const std::vector<Credential>& all() const { return credentials_; }

    // The caller has checked that the name is free and the store not full.
    void add(Credential credential) { credentials_.push_back(std::move(credential)); }
    void remove(ByteView name);
    void clear() { credentials_.clear(); }

  private:
    std::size_t capacity_;
    std::vector<Credential> credentials_;
};

}  // namespace quillbox::sim::secrets
