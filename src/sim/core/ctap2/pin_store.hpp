#pragma once
// The authenticator's PIN. Only LEFT(16) of its SHA-256 is kept, with the retries counter; both
// survive power cycles. The count of consecutive mismatches lives in RAM: after three in one
// power-up every attempt is refused until the key is power-cycled.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim::ctap2 {

class PinStore {
  public:
    static constexpr std::uint8_t MAX_RETRIES = 8;
    static constexpr std::uint8_t MISMATCHES_PER_POWER_UP = 3;
    static constexpr std::size_t MIN_CODE_POINTS = 4;
    static constexpr std::size_t MAX_BYTES = 63;
    static constexpr std::size_t PADDED_SIZE = 64;
    static constexpr std::size_t HASH_SIZE = 16;

    // Whether a PIN (UTF-8, unpadded) is acceptable: 4 code points or more, 63 bytes or fewer,
    // and no trailing zero byte, which the padding could not tell apart.
    static bool meets_policy(ByteView pin);

    // `pin` must meet the policy; `retries` is at most MAX_RETRIES.
    PinStore(const std::optional<SecureBytes>& pin, std::uint8_t retries);

    bool is_set() const { return hash_.has_value(); }
    std::uint8_t retries() const { return retries_; }
    bool blocked_until_power_cycle() const { return mismatches_ >= MISMATCHES_PER_POWER_UP; }

    // The refusal an attempt meets before any PIN is looked at (PIN_NOT_SET, PIN_BLOCKED,
    // PIN_AUTH_BLOCKED), or none when an attempt may be made.
    std::optional<std::uint8_t> refusal() const;

    // One attempt with LEFT(16) of the PIN's SHA-256: uses up a retry, then gives it back on a
    // match. Returns OK, PIN_INVALID, PIN_AUTH_BLOCKED (third mismatch of this power-up) or
    // PIN_BLOCKED (no retries left).
    std::uint8_t attempt(ByteView pin_hash);

    // Sets the PIN from its 64-byte zero-padded form; refuses with PIN_POLICY_VIOLATION.
    void set_padded(const SecureBytes& padded_pin);

    void power_cycle() { mismatches_ = 0; }
    // Back to the factory state: no PIN, all retries.
    void clear();

  private:
    std::optional<SecureBytes> hash_;
    std::uint8_t retries_;
    std::uint8_t mismatches_ = 0;
};

}  // namespace quillbox::sim::ctap2
