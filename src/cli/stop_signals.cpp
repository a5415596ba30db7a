/*
 * Blocks SIGINT, SIGTERM and SIGHUP (those not ignored) in the constructing thread and hands them
 * to its own thread, which waits with sigwait and records only the first. The destructor wakes and
 * joins that thread, drains signals still pending, re-raises the recorded one with its default
 * action, and only then unblocks.
 */
#include "cli/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace quillbox::cli {

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t set_of(const std::vector<int>& signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals)
        sigaddset(&set, signal);
    return set;
}

bool ignored(int signal) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals::StopSignals() {
    for (int signal : STOP_SIGNALS) {
        if (!ignored(signal))
            taken_.push_back(signal);
    }
    if (taken_.empty())
        return;
    const sigset_t set = set_of(taken_);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, set] {
        for (;;) {
            int signal = 0;
            // A sigwait error ends the thread; once the destructor has set stopping_, its wake-up
            // signal ends the thread here instead of being recorded.
            if (sigwait(&set, &signal) != 0 || stopping_)
                return;
            int none = 0;
            // This replaces only 0, so a later signal never overwrites the first.
            caught_.compare_exchange_strong(none, signal);
        }
    });
}

StopSignals::~StopSignals() {
    if (taken_.empty())
        return;
    stopping_ = true;
    pthread_kill(thread_.native_handle(), taken_.front());
    thread_.join();
    const sigset_t set = set_of(taken_);
    // Signals that came while the thread ended are dropped with the mask, not delivered late.
    timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    if (const int signal = caught_) {
        struct sigaction ordinary {};
        ordinary.sa_handler = SIG_DFL;
        sigemptyset(&ordinary.sa_mask);
        sigaction(signal, &ordinary, nullptr);
        // Delivered at once when unblocked below: the program ends as the signal says.
        raise(signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace quillbox::cli
