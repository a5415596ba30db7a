// The FIDO2 authenticator of a virtual key taking CTAP2 requests (command byte and CBOR), with
// and without a PIN set.

#include <nlohmann/json.hpp>

#include "applet_context.hpp"
#include "sim/core/ctap2/ctap2_applet.hpp"
#include "target.hpp"

QUILLBOX_FUZZ_TARGET(data, size) {
    fuzzing::Input input(data, size);
    nlohmann::json options = nlohmann::json::object();
    switch (input.byte() % 3) {
        case 1:
            options = {{"pin", "123456"}, {"pin_retries", 2}};
            break;
        case 2:
            options = {{"pin_protocols", {1}}, {"max_msg_size", 1024}};
            break;
        default:
            break;
    }
    auto applet = quillbox::sim::make_ctap2_applet(options);
    fuzzing::run_requests(*applet, input);
    return 0;
}
