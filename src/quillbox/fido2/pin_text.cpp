/*
 * Prepares PINs for libfido2: check_no_nul refuses any zero byte, and c_string copies the PIN and
 * appends one terminating NUL.
 */
#include "quillbox/fido2/pin_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillbox/errors.hpp"

namespace quillbox::fido2::detail {

void check_no_nul(const SecureBytes& pin, std::string_view which) {
    if (std::find(pin.bytes().begin(), pin.bytes().end(), 0) != pin.bytes().end())
        throw ValueError(fmt::format("The {} must not contain a NUL character", which));
}

SecureBytes c_string(const SecureBytes& pin) {
    Bytes copy;
    // Room for the NUL is reserved first, so push_back does not reallocate the buffer holding the
    // PIN.
    copy.reserve(pin.size() + 1);
    copy.assign(pin.bytes().begin(), pin.bytes().end());
    copy.push_back(0);
    return SecureBytes(std::move(copy));
}

}  // namespace quillbox::fido2::detail
