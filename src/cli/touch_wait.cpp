#include "cli/touch_wait.hpp"

namespace quillbox::cli {

namespace {

volatile std::sig_atomic_t interrupting_signal = 0;

void mark_interrupted(int signal) {
    interrupting_signal = signal;
}

// A signal the process ignores (started with nohup) stays ignored.
void take(int signal, struct sigaction& previous) {
    struct sigaction handler {};
    handler.sa_handler = mark_interrupted;
    sigemptyset(&handler.sa_mask);
    // System calls are restarted where they can be; waits that cannot (poll) come back early and
    // look at the mark.
    handler.sa_flags = SA_RESTART;
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN)
        sigaction(signal, &handler, nullptr);
}

}  // namespace

TouchWait::TouchWait(const Context& context, std::string_view request)
    : stop_([] { return interrupting_signal != 0; }) {
    take(SIGINT, previous_interrupt_);
    take(SIGTERM, previous_terminate_);
    context.note(std::string(request));
}

TouchWait::~TouchWait() {
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_terminate_, nullptr);
}

int touch_wait_interrupted_by() noexcept {
    return interrupting_signal;
}

}  // namespace quillbox::cli
