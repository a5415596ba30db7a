#pragma once
// PINs as libfido2 takes them: NUL-terminated C strings. A PIN with a NUL character in it would
// silently lose its end, so it is refused first.

#include <string_view>

#include "quillbox/secure_bytes.hpp"

namespace quillbox::fido2::detail {

// Throws ValueError "The {which} must not contain a NUL character"; never names the PIN.
void check_no_nul(const SecureBytes& pin, std::string_view which);

// The PIN followed by a NUL, in a buffer that is wiped like the original.
SecureBytes c_string(const SecureBytes& pin);

inline const char* text_of(const SecureBytes& c_text) {
    return reinterpret_cast<const char*>(c_text.bytes().data());
}

}  // namespace quillbox::fido2::detail
