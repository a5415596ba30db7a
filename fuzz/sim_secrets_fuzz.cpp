// The secrets applet of a virtual key taking command APDUs, on a key without a PIN and on one
// with a PIN and credentials of every kind.

#include <nlohmann/json.hpp>

#include "applet_context.hpp"
#include "sim/core/secrets/secrets_applet.hpp"
#include "target.hpp"

namespace {

// Parsed once on the first call and kept as a function-local static; each caller that assigns it
// gets its own copy of the JSON.
const nlohmann::json& provisioned() {
    // There is one credential of each kind. The HOTP counter sits at the largest unsigned 32-bit
    // value, and one credential is PIN-protected.
    static const auto options = nlohmann::json::parse(R"({
        "version": "4.11.0", "pin": "1234", "pin_attempts": 3, "response_chunk": 64,
        "serial": "01020304", "salt": "0102030405060708",
        "credentials": [
            {"name": "totp", "kind": "TOTP", "secret": "3132333435363738393031323334353637383930"},
            {"name": "hotp", "kind": "HOTP", "digits": 8, "counter": 4294967295,
             "secret": "3132333435363738393031323334353637383930"},
            {"name": "rev", "kind": "HOTP_REVERSE", "algorithm": "SHA256",
             "secret": "3132333435363738393031323334353637383930", "pin_protected": true},
            {"name": "HmacSlot1", "kind": "HMAC", "secret": "3132333435363738393031323334353637383930"},
            {"name": "pws", "kind": "PWS", "login": "me", "password": "pw", "comment": "c",
             "touch": true}
        ]})");
    return options;
}

}  // namespace

QUILLBOX_FUZZ_TARGET(data, size) {
    fuzzing::Input input(data, size);
    // This byte modulo 3 picks the key. 0 gives empty options, 1 the provisioned key, and 2 a key
    // with a PIN and no credentials; for example, byte 7 gives 1.
    const auto choice = input.byte() % 3;
    nlohmann::json options = nlohmann::json::object();
    if (choice == 1)
        options = provisioned();
    else if (choice == 2)
        options = {
            {"version", "4.7.0"}, {"pin", "1234"}, {"salt", "0102030405060708"}, {"serial", "01"}};
    auto applet = quillbox::sim::make_secrets_applet(options);
    // The rest of the input becomes the APDUs sent to the applet.
    fuzzing::run_requests(*applet, input);
    return 0;
}
