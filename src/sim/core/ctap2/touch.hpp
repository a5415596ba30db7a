#pragma once
// Why a touch the authenticator asked for did or did not come.
//
// KeyContext::wait_for_touch only says whether it came. A key context that also knows why not
// (its touch behaviour says "refused" or "never") implements TouchOutcomeSource beside
// KeyContext, and the authenticator then answers a refusal with OPERATION_DENIED and a touch that
// never came with USER_ACTION_TIMEOUT, as a real one does. A plain KeyContext's missing touch is
// taken as a time-out: that is what a user who does not touch a real key gets.

#include "sim/core/applet.hpp"

namespace quillbox::sim::ctap2 {

enum class TouchOutcome { given, refused, timed_out };

class TouchOutcomeSource {
  public:
    virtual ~TouchOutcomeSource() = default;
    // Asks for the touch and blocks like KeyContext::wait_for_touch.
    virtual TouchOutcome wait_for_touch_outcome() = 0;
};

TouchOutcome wait_for_touch(KeyContext& context);

}  // namespace quillbox::sim::ctap2
