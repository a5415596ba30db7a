#pragma once
// A wait for the user to touch the key that Ctrl-C (SIGINT) or a termination (SIGTERM) ends
// cleanly: the request the key waits on is cancelled (CTAPHID CANCEL), so that the key is free for
// the next program at once instead of waiting for the touch until its own time-out.
//
// While a TouchWait lives, the two signals only mark the wait as interrupted; the library's wait
// for the key's answer sees the mark within a tenth of a second, cancels the request and gives up
// with CancelledError. The companion then ends with 128 + the signal's number (130 for Ctrl-C).
// Other signals, and these two outside a touch wait, keep their ordinary effect.

#include <csignal>
#include <string_view>

#include "cli/command.hpp"
#include "quillbox/cancellation.hpp"

namespace quillbox::cli {

class TouchWait {
  public:
    // Shows `request` ("Touch the key to confirm the reset") as a note and takes the signals.
    TouchWait(const Context& context, std::string_view request);
    ~TouchWait();
    TouchWait(const TouchWait&) = delete;
    TouchWait& operator=(const TouchWait&) = delete;

  private:
    struct sigaction previous_interrupt_ {};
    struct sigaction previous_terminate_ {};
    StopScope stop_;
};

// The signal that interrupted a touch wait of this process, or 0.
int touch_wait_interrupted_by() noexcept;

}  // namespace quillbox::cli
