// The secrets app's answers for every operation, through its transport: each request the client
// sends is answered with the next chunk of the input (status word last, continuation included),
// or with a transport failure.

#include <string>

#include "fuzz_input.hpp"
#include "quillbox/qb3/secrets_app.hpp"
#include "target.hpp"

namespace {

using quillbox::Bytes;
using quillbox::SecureBytes;

// Copies each character of text into a byte vector, with no terminator, so "mail" becomes four
// bytes.
Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    // The static makes fuzzing::log_everything run once per process rather than once per input;
    // the result is kept only to force that call.
    static const bool logging = fuzzing::log_everything();
    (void)logging;
    using namespace quillbox;
    using namespace quillbox::qb3;
    // The transport lambda and the operation switch both read from this one Input, so operation
    // choices, their arguments and the key's answers interleave in the order the calls consume
    // them.
    fuzzing::Input input(data, size);
    SecretsApp app(
        [&input](const Bytes&) -> Bytes {
            // Every request costs one input byte before its answer: 0xFF simulates a vanished
            // device by throwing IoError, and any other value makes the next chunk the answer. The
            // request bytes themselves are never inspected.
            if (input.byte() == 0xFF)
                throw IoError("The HID device is gone");
            return input.chunk();
        },
        [](const std::string&) {});
    // The name and PIN stay fixed, so only the answers and the few arguments drawn from the input
    // vary between runs.
    const Bytes name = bytes("mail");
    const SecureBytes pin(std::string_view("123456"));
    // Each input runs at most 32 operations, and an exhausted input ends the loop early.
    for (int round = 0; round < 32 && !input.empty(); ++round) {
        fuzzing::expect_refusal([&] {
            // The selector byte modulo 24 picks the operation. For example, 0x1A is 26, and 26 %
            // 24 = 2 runs list; only a remainder of 23 reaches the default branch.
            switch (input.byte() % 24) {
                case 0:
                    app.select();
                    break;
                case 1:
                    app.get_feature_status_cached();
                    app.feature_pws_support();
                    app.feature_extended_list();
                    app.protocol_v3_separate_pin_and_no_pin_space();
                    app.is_pin_healthy();
                    break;
                case 2:
                    app.list();
                    break;
                case 3:
                    app.list_extended();
                    break;
                case 4:
                    // The properties argument is the next whole input byte, so all 256 values can
                    // reach list_with_properties.
                    app.list_with_properties(input.byte());
                    break;
                case 5:
                    app.get_credential(name);
                    break;
                case 6: {
                    CredentialUpdate update;
                    update.new_name = bytes("web");
                    update.password = SecureBytes(std::string_view("hunter2"));
                    app.update_credential(name, update);
                    break;
                }
                case 7:
                    app.rename_credential(name, bytes("web"));
                    break;
                case 8:
                    app.delete_credential(name);
                    break;
                case 9: {
                    CredentialRegistration registration;
                    registration.kind = Kind::Totp;
                    // One input flag decides whether the registration asks for PIN-based
                    // encryption.
                    registration.pin_based_encryption = input.flag();
                    app.register_credential(name, registration);
                    break;
                }
                case 10:
                    // The second argument is a 16-bit value read from the input.
                    app.calculate(name, input.u16());
                    break;
                case 11:
                    app.verify_code(name, 123456);
                    break;
                case 12:
                    app.set_pin_raw(pin);
                    break;
                case 13:
                    app.change_pin_raw(pin, SecureBytes(std::string_view("654321")));
                    break;
                case 14:
                    app.verify_pin_raw(pin);
                    break;
                case 15:
                    app.set_code(pin);
                    break;
                case 16:
                    app.clear_code();
                    break;
                case 17:
                    app.validate(pin);
                    break;
                case 18: {
                    // The challenge is taken into a variable first because C++ leaves the
                    // evaluation order of arguments unspecified. Two inline take calls could
                    // otherwise swap which 8 bytes and which 20 bytes are read.
                    auto challenge = input.take(8);
                    app.validate_raw(challenge, input.take(20));
                    break;
                }
                case 19:
                    app.reset();
                    break;
                case 20: {
                    // A false flag gives slot 1 and a true flag gives slot 2.
                    const int slot = 1 + input.flag();
                    app.register_yk_hmac(slot, SecureBytes(input.take(20)));
                    break;
                }
                case 21:
                    app.semver_equal_or_newer("4.11.0");
                    app.feature_challenge_response_support();
                    app.feature_active_PIN_authentication();
                    break;
                case 22:
                    (void)tlv_decode(input.chunk());
                    break;
                default:
                    // The instruction byte is cast without a check, so byte values with no named
                    // Instruction also reach send_receive.
                    app.send_receive(static_cast<Instruction>(input.byte()));
                    break;
            }
        });
    }
    return 0;
}
