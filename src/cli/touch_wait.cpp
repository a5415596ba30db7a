#include "cli/touch_wait.hpp"

#include <atomic>

namespace quillbox::cli {

namespace {

// Written by a signal handler or by the update's signal thread, read by the waiting thread.
std::atomic<int> interrupting_signal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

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

TouchWait::TouchWait() : stop_([] { return interrupting_signal != 0; }) {
    interrupting_signal = 0;
    take(SIGINT, previous_interrupt_);
    take(SIGTERM, previous_terminate_);
}

TouchWait::TouchWait(const Context& context, std::string_view request) : TouchWait() {
    context.note(std::string(request));
}

TouchWait::~TouchWait() {
    sigaction(SIGINT, &previous_interrupt_, nullptr);
    sigaction(SIGTERM, &previous_terminate_, nullptr);
}

int touch_wait_interrupted_by() noexcept {
    return interrupting_signal;
}

void interrupt_touch_wait(int signal) noexcept {
    interrupting_signal = signal;
}

}  // namespace quillbox::cli
