/*
 * Keeps the PIN, its attempt counter and the verified flag: set stores a PIN with full attempts,
 * check spends or refills attempts, and clear wipes everything.
 */
#include "sim/core/secrets/pin_state.hpp"

#include "sim/core/secrets/otp.hpp"

namespace quillbox::sim::secrets {

void PinState::set(ByteView pin) {
    pin_ = SecureBytes(Bytes(pin.begin(), pin.end()));
    is_set_ = true;
    remaining_ = max_attempts_;
}

PinState::Check PinState::check(ByteView candidate) {
    if (!is_set_)
        return Check::NotSet;
    // A blocked PIN is refused before any comparison, so even the right PIN fails and no attempt
    // is spent.
    if (remaining_ == 0)
        return Check::Blocked;
    if (equal_secrets(candidate, pin_.view())) {
        remaining_ = max_attempts_;
        verified_ = true;
        return Check::Correct;
    }
    --remaining_;
    verified_ = false;
    return Check::Wrong;
}

void PinState::clear() {
    pin_.wipe();
    is_set_ = false;
    remaining_ = 0;
    verified_ = false;
}

}  // namespace quillbox::sim::secrets
