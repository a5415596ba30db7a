#pragma once
// authenticatorClientPIN of a key's FIDO2 authenticator: the PIN retries counter, setting the
// first PIN and changing it. libfido2 does the key agreement and picks the PIN protocol from the
// key's getInfo (the newest both know).
//
// PINs are checked here before anything is sent, because libfido2 takes them as C strings: a PIN
// with a NUL character in it would silently lose its end. Failures never carry a PIN.

#include "quillbox/fido2/device.hpp"
#include "quillbox/secure_bytes.hpp"

namespace quillbox::fido2 {

// The PIN rules of CTAP2: UTF-8, at least 4 characters, at most 63 bytes.
inline constexpr std::size_t MIN_PIN_CHARACTERS = 4;
inline constexpr std::size_t MAX_PIN_BYTES = 63;

class ClientPin {
  public:
    // Binds to an opened authenticator, which must outlive this object. Throws ValueError
    // "The FIDO2 authenticator at {path} does not support a PIN" when getInfo lists no
    // "clientPin" option.
    explicit ClientPin(Fido2Device& device);

    // getPINRetries: the number of PIN attempts left.
    int get_pin_retries();
    // setPIN: the first PIN of a key that has none (CtapError CTAP2_ERR_NOT_ALLOWED otherwise).
    void set_pin(const SecureBytes& new_pin);
    // changePIN: CtapError CTAP2_ERR_PIN_INVALID for a wrong current PIN (one attempt used),
    // CTAP2_ERR_PIN_BLOCKED once no attempt is left, CTAP2_ERR_PIN_AUTH_BLOCKED after three wrong
    // PINs in a row until the key is plugged in again.
    void change_pin(const SecureBytes& current_pin, const SecureBytes& new_pin);

  private:
    Fido2Device& device_;
};

// Throws ValueError when `pin` cannot be a new FIDO2 PIN; the text names the rule, never the PIN.
void check_new_pin(const SecureBytes& pin);

}  // namespace quillbox::fido2
