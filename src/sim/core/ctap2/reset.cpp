// authenticatorReset: allowed only just after power-up, and only with the user's touch; and the
// touch that other commands wait for.
#include <chrono>

#include "sim/core/ctap2/commands.hpp"
#include "sim/core/ctap2/status.hpp"

namespace quillbox::sim::ctap2 {

namespace {
// Malware on the host cannot wipe a key that the user did not just plug in.
constexpr std::chrono::milliseconds RESET_WINDOW{10'000};
}  // namespace

void confirm_reset(KeyContext& context) {
    if (context.uptime() > RESET_WINDOW)
        throw CommandError(status::NOT_ALLOWED);
    require_touch(context);
}

void require_touch(KeyContext& context) {
    switch (context.request_touch()) {
        case TouchOutcome::given:
            return;
        case TouchOutcome::refused:
            throw CommandError(status::OPERATION_DENIED);
        case TouchOutcome::timed_out:
            throw CommandError(status::USER_ACTION_TIMEOUT);
    }
}

}  // namespace quillbox::sim::ctap2
