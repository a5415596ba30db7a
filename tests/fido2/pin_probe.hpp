#pragma once
// Asks a key whether it takes a FIDO2 PIN, through libfido2 framing CTAPHID on a HID handle of
// its own: a client independent of the one under test.

#include <string>

#include "quillbox/errors.hpp"
#include "quillbox/fido2/client_pin.hpp"
#include "quillbox/fido2/device.hpp"

namespace fido2_test {

// Only the right PIN lets changePIN through; the PIN is changed back at once. A wrong one uses
// one of the key's attempts.
inline bool libfido2_accepts(const std::string& path, const std::string& pin) {
    auto device = quillbox::fido2::Fido2Device::open(path);
    quillbox::fido2::ClientPin client(*device);
    const quillbox::SecureBytes current(pin), probe("probe-pin");
    try {
        client.change_pin(current, probe);
    } catch (const quillbox::CtapError& e) {
        if (e.code() == quillbox::ctap_code::PIN_INVALID)
            return false;
        throw;
    }
    client.change_pin(probe, current);
    return true;
}

}  // namespace fido2_test
