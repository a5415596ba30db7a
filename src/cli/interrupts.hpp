#pragma once
// Ctrl-C during a firmware update.
//
// Before the key restarts, Ctrl-C only marks the update as interrupted: the update looks at the
// mark at its next step (a question, the download) and stops cleanly, the key untouched. A second
// Ctrl-C there ends the program at once.
//
// While the key waits for the touch that lets it restart into its bootloader, Ctrl-C interrupts
// that wait (cli/touch_wait.hpp): the key's touch request is withdrawn and it keeps its firmware.
//
// From the touch on (the critical part: the key restarts into its bootloader), stopping may leave
// the key in its bootloader: the first Ctrl-C asks the user to wait, a second one stops the update
// with a message that gives the command that finishes it. A transfer to the bootloader ends at its
// next read; where nothing looks (STOP_GRACE later, or at a third Ctrl-C) the program ends at once.
//
// SIGINT is taken by a thread of its own (sigwait), so that no system call of the update is ever
// interrupted: a key's HID read cut short by a signal would look like a key that left the bus.

#include <string>
#include <thread>

namespace quillbox::cli {

class UpdateInterrupts {
  public:
    // The exit status of an update stopped by the user.
    static constexpr int ABORTED = 3;
    // How long a stop in the critical part may take before the program ends regardless.
    static constexpr int STOP_GRACE_S = 2;

    // Blocks SIGINT in the calling thread (and so in every thread it starts later) and starts
    // the thread that takes it. Create it before any other thread of the update.
    UpdateInterrupts();
    ~UpdateInterrupts();
    UpdateInterrupts(const UpdateInterrupts&) = delete;
    UpdateInterrupts& operator=(const UpdateInterrupts&) = delete;

    // What one Ctrl-C does (the signal thread calls it; tests may too).
    static void interrupt();
    // Whether Ctrl-C was pressed before the critical part.
    static bool requested() noexcept;
    // Whether the update should stop now: Ctrl-C before the critical part, or twice in it.
    static bool stop_requested() noexcept;
    // The key waits for the touch that lets it restart into its bootloader.
    static void enter_touch_wait() noexcept;
    // The command the message of a second Ctrl-C in the critical part gives.
    static void set_finish_command(std::string command);
    // The critical part begins (the key was touched and restarts into its bootloader).
    static void enter_critical() noexcept;
    static bool critical() noexcept;
    // Back to the start: no press, no touch wait, not critical.
    static void reset() noexcept;

  private:
    std::thread thread_;
};

}  // namespace quillbox::cli
