#pragma once
// An on-key application of a virtual key: it takes one request payload and returns the answer.
// The key's CTAPHID layer routes commands to applets and keeps the link alive while an applet
// waits for the user's touch.

#include <chrono>

#include "quillbox/bytes.hpp"

namespace quillbox::sim {

// How a touch request ended. Authenticators answer a refusal and a time-out differently.
enum class TouchOutcome { given, refused, timed_out };

// What an applet may ask of the key it runs on.
class KeyContext {
  public:
    virtual ~KeyContext() = default;

    // Asks the user to touch the key and blocks until the touch came, was refused (or the host
    // cancelled the request) or timed out, following the key's touch behaviour. The link is kept
    // alive meanwhile.
    virtual TouchOutcome request_touch() = 0;

    // Whether the touch came.
    bool wait_for_touch() { return request_touch() == TouchOutcome::given; }

    // Time since the key was last powered up.
    virtual std::chrono::milliseconds uptime() const = 0;
};

class Applet {
  public:
    virtual ~Applet() = default;

    // Answers one request. To refuse at the CTAPHID level, throw quillbox::CtapError(code); the
    // key then answers with a CTAPHID ERROR carrying that code.
    virtual Bytes handle(const Bytes& request, KeyContext& context) = 0;

    // The key lost power (unplugged or rebooted): forget whatever lives in RAM only.
    virtual void power_cycle() {}

    // The key was factory reset through its admin app: forget everything stored, as a key fresh
    // from the factory, and return true. An applet that returns false (the default) is rebuilt
    // by the key from its options instead, which brings back whatever state they preset.
    virtual bool factory_reset() { return false; }
};

}  // namespace quillbox::sim
