#pragma once
// The Passwords PIN: the PIN itself, the attempts left before it blocks, and whether it has been
// verified since the key was powered up. The verified state survives new openings and SELECTs;
// it ends with power-off, a reset or a failed verification.

#include <cstddef>
#include <cstdint>

#include "quillbox/bytes.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::sim::secrets {

class PinState {
  public:
    static constexpr std::size_t LENGTH_MIN = 4;
    static constexpr std::size_t LENGTH_MAX = 128;
    static constexpr std::uint8_t DEFAULT_ATTEMPTS = 8;

    explicit PinState(std::uint8_t max_attempts = DEFAULT_ATTEMPTS) : max_attempts_(max_attempts) {}

    static bool valid_length(ByteView pin) {
        return pin.size() >= LENGTH_MIN && pin.size() <= LENGTH_MAX;
    }

    bool is_set() const { return is_set_; }
    bool blocked() const { return is_set_ && remaining_ == 0; }
    bool verified() const { return verified_; }
    std::uint8_t remaining() const { return remaining_; }
    std::uint8_t max_attempts() const { return max_attempts_; }

    // A new PIN with every attempt left; not verified by setting it.
    void set(ByteView pin);
    // Only for scenarios that start with some attempts used up.
    void set_remaining(std::uint8_t remaining) { remaining_ = remaining; }

    enum class Check { Correct, Wrong, Blocked, NotSet };
    // Compares `candidate` with the PIN. Correct refills the attempts and marks the key verified;
    // Wrong uses up one attempt and ends the verified state.
    Check check(ByteView candidate);

    // Power-off: the verification is forgotten, the PIN and its counter stay.
    void forget_verification() { verified_ = false; }
    // Reset of the app: no PIN any more.
    void clear();

  private:
    std::uint8_t max_attempts_;
    bool is_set_ = false;
    SecureBytes pin_;
    std::uint8_t remaining_ = 0;
    bool verified_ = false;
};

}  // namespace quillbox::sim::secrets
