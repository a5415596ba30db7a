/*
 * Checks new PINs against the CTAP2 rules and sends PIN commands through an opened Fido2Device.
 * Each PIN is tested for NUL bytes and copied into a NUL-terminated SecureBytes with c_string.
 * That copy reaches libfido2 through text_of, and the resulting status goes to the device's
 * check_request with the command's name.
 */
#include "quillbox/fido2/client_pin.hpp"

#include <fido.h>

#include <algorithm>

#include <fmt/format.h>

#include "quillbox/errors.hpp"
#include "quillbox/fido2/pin_text.hpp"
#include "quillbox/logging.hpp"

namespace quillbox::fido2 {

namespace {

const logging::Logger& logger() {
    static const logging::Logger instance("quillbox.fido2");
    return instance;
}

// Counts code points by skipping continuation bytes of the form 10xxxxxx. For example, "ab€d" is 6
// bytes (€ is E2 82 AC) but counts as 4. The count is only meaningful on valid UTF-8, which
// check_new_pin checks first.
std::size_t utf8_characters(ByteView text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](std::uint8_t byte) { return (byte & 0xC0) != 0x80; }));
}

using detail::c_string;
using detail::check_no_nul;
using detail::text_of;

}  // namespace

// The NUL test comes first because NUL is valid UTF-8 and would pass is_utf8. The minimum counts
// characters while the maximum counts bytes: 21 three-byte characters (63 bytes) pass, but 22 (66
// bytes) do not.
void check_new_pin(const SecureBytes& pin) {
    check_no_nul(pin, "new PIN");
    if (!is_utf8(pin.view()))
        throw ValueError("The new PIN must be UTF-8 text");
    if (utf8_characters(pin.view()) < MIN_PIN_CHARACTERS)
        throw ValueError(
            fmt::format("The new PIN must have at least {} characters", MIN_PIN_CHARACTERS));
    if (pin.size() > MAX_PIN_BYTES)
        throw ValueError(
            fmt::format("The new PIN must not be longer than {} bytes", MAX_PIN_BYTES));
}

ClientPin::ClientPin(Fido2Device& device) : device_(device) {
    if (!device.info().client_pin())
        throw ValueError(
            fmt::format("The FIDO2 authenticator at {} does not support a PIN", device.path()));
}

int ClientPin::get_pin_retries() {
    int retries = -1;
    device_.check_request(fido_dev_get_retry_count(device_.handle(), &retries), "getPINRetries");
    return retries;
}

// A null old PIN makes fido_dev_set_pin send setPIN. Giving it an old PIN makes it send changePIN
// instead.
void ClientPin::set_pin(const SecureBytes& new_pin) {
    check_new_pin(new_pin);
    logger().info("fido2: setPIN on {}", device_.path());
    SecureBytes text = c_string(new_pin);
    device_.check_request(fido_dev_set_pin(device_.handle(), text_of(text), nullptr), "setPIN");
}

// The current PIN is whatever the key already holds, so it is only checked for NUL bytes, which
// would cut the C string short, and not against the new-PIN rules.
void ClientPin::change_pin(const SecureBytes& current_pin, const SecureBytes& new_pin) {
    check_no_nul(current_pin, "current PIN");
    check_new_pin(new_pin);
    logger().info("fido2: changePIN on {}", device_.path());
    SecureBytes current = c_string(current_pin);
    SecureBytes text = c_string(new_pin);
    device_.check_request(fido_dev_set_pin(device_.handle(), text_of(text), text_of(current)),
                          "changePIN");
}

}  // namespace quillbox::fido2
