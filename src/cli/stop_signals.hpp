#pragma once
// The signals that stop a command from outside: Ctrl-C (SIGINT), a termination (SIGTERM) and the
// terminal going away (SIGHUP). While a StopSignals lives they are taken by a thread of its own
// and only noted, so that the work in progress can see caught() and give up cleanly: a download
// removes its partial file. When the scope ends, a noted signal is delivered again with its
// ordinary action, so the program still ends as the signal says (the shell sees it).
//
// A signal the process ignores (nohup) stays ignored.

#include <atomic>
#include <thread>
#include <vector>

namespace quillbox::cli {

class StopSignals {
  public:
    // Blocks the signals in the calling thread (and so in every thread it starts later) and
    // starts the thread that takes them. Create it before any other thread of the work.
    StopSignals();
    // Delivers a noted signal once everything inside the scope has been undone.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal noted, or 0.
    int caught() const noexcept { return caught_; }

  private:
    std::vector<int> taken_;
    std::atomic<int> caught_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quillbox::cli
