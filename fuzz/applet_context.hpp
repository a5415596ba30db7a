#pragma once
// A key context for applets under fuzzing: the user's touch is given, refused or times out as
// the input says, at once.

#include "fuzz_input.hpp"
#include "quillbox/errors.hpp"
#include "sim/core/applet.hpp"

namespace fuzzing {

class FuzzContext : public quillbox::sim::KeyContext {
  public:
    explicit FuzzContext(Input& input) : input_(input) {}
    quillbox::sim::TouchOutcome request_touch() override {
        switch (input_.byte() % 3) {
            case 0:
                return quillbox::sim::TouchOutcome::given;
            case 1:
                return quillbox::sim::TouchOutcome::refused;
            default:
                return quillbox::sim::TouchOutcome::timed_out;
        }
    }
    std::chrono::milliseconds uptime() const override { return std::chrono::milliseconds(5000); }

  private:
    Input& input_;
};

// Hands every chunk of the input to the applet as one request, with a power cycle now and then.
inline void run_requests(quillbox::sim::Applet& applet, Input& input) {
    FuzzContext context(input);
    for (int round = 0; round < 64 && !input.empty(); ++round) {
        if (input.byte() == 0xFF) {
            applet.power_cycle();
            continue;
        }
        auto request = input.chunk();
        try {
            (void)applet.handle(request, context);
        } catch (const quillbox::CtapError&) {
            // The applet's refusal at the CTAPHID level.
        }
    }
}

}  // namespace fuzzing
