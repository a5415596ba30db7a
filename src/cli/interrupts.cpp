/*
 * Handles Ctrl-C while a firmware update runs. The constructor blocks SIGINT in the calling thread
 * and starts a thread that takes each SIGINT with sigwait and acts on it according to the update's
 * phase. The state lives in file-level atomics, so it is shared across instances and reset by each
 * constructor and destructor. The update marks its phases with enter_touch_wait and enter_critical
 * and polls stop_requested.
 */
#include "cli/interrupts.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "cli/touch_wait.hpp"

namespace quillbox::cli {

namespace {

std::atomic<int> presses_before{0};
std::atomic<int> presses_during{0};
std::atomic<bool> in_touch_wait{false};
std::atomic<bool> in_critical{false};
std::atomic<bool> stop_in_critical{false};
std::atomic<bool> stopping{false};

constexpr char WAIT_MESSAGE[] =
    "\nThe firmware update is running: please wait until it has finished. Stopping now may leave "
    "the key in its bootloader; press Ctrl-C again to stop anyway.\n";
std::mutex advice_mutex;
std::string finish_advice = "quillbox update --ignore-warning update-from-bootloader";
constexpr char ABORTED_MESSAGE[] = "\nFirmware update aborted.\n";

void say(const char* text, std::size_t length) {
    // A failed write to the error stream leaves nothing to do.
    const ssize_t ignored = ::write(STDERR_FILENO, text, length);
    (void)ignored;
}

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

UpdateInterrupts::UpdateInterrupts() {
    reset();
    stopping = false;
    const sigset_t set = interrupt_set();
    // Threads started after this, the waiting thread among them, inherit the mask, so SIGINT
    // reaches the program only through sigwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || stopping)
                return;
            interrupt();
            // The second press in the critical phase sets stop_in_critical. After that the thread
            // waits at most STOP_GRACE_S seconds, and unless the destructor has started by then,
            // the process ends.
            if (stop_in_critical) {
                // The update stops at its next read; where nothing reads, or at one more Ctrl-C,
                // the program ends here.
                timespec grace{STOP_GRACE_S, 0};
                sigtimedwait(&set, nullptr, &grace);
                if (stopping)
                    return;
                ::_exit(ABORTED);
            }
        }
    });
}

UpdateInterrupts::~UpdateInterrupts() {
    stopping = true;
    // Wakes the sigwait with a SIGINT aimed at the thread; stopping is already set, so the thread
    // returns instead of counting the press.
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
    reset();
    // A Ctrl-C that came after the update ended is dropped with the mask, not delivered late.
    const sigset_t set = interrupt_set();
    timespec none{0, 0};
    // With a zero timeout, pending SIGINTs are taken one by one until none is left.
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void UpdateInterrupts::interrupt() {
    // During a touch wait each press is passed to the touch wait and not counted.
    if (in_touch_wait) {
        interrupt_touch_wait(SIGINT);
        return;
    }
    if (in_critical) {
        const int presses = ++presses_during;
        if (presses == 1) {
            say(WAIT_MESSAGE, sizeof WAIT_MESSAGE - 1);
            return;
        }
        if (presses == 2) {
            std::string stopped;
            {
                std::lock_guard lock(advice_mutex);
                stopped =
                    "\nStopped. The key may be left in its bootloader; to finish the firmware "
                    "update, run: " +
                    finish_advice + "\n";
            }
            say(stopped.data(), stopped.size());
            stop_in_critical = true;
            return;
        }
        ::_exit(ABORTED);
    }
    // Before the critical phase the first press is only recorded, which stop_requested reports;
    // the second press ends the program.
    if (++presses_before > 1) {
        say(ABORTED_MESSAGE, sizeof ABORTED_MESSAGE - 1);
        ::_exit(ABORTED);
    }
}

void UpdateInterrupts::set_finish_command(std::string command) {
    std::lock_guard lock(advice_mutex);
    finish_advice = std::move(command);
}

bool UpdateInterrupts::requested() noexcept {
    return presses_before > 0;
}

bool UpdateInterrupts::stop_requested() noexcept {
    // In the critical phase the first press only asks the user to wait, so a stop is requested
    // only after the second press.
    return (presses_before > 0 && !in_critical) || stop_in_critical;
}

void UpdateInterrupts::enter_touch_wait() noexcept {
    in_touch_wait = true;
}

void UpdateInterrupts::enter_critical() noexcept {
    // Entering the critical phase ends any touch wait, so later presses follow the critical rules.
    in_touch_wait = false;
    in_critical = true;
}

bool UpdateInterrupts::critical() noexcept {
    return in_critical;
}

void UpdateInterrupts::reset() noexcept {
    presses_before = 0;
    presses_during = 0;
    in_touch_wait = false;
    in_critical = false;
    stop_in_critical = false;
}

}  // namespace quillbox::cli
