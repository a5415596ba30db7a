#pragma once
// Cooperative cancellation of a thread's long waits. A program that must be able to stop a thread
// quickly (a window closing while a job waits for a touch) installs a stop check on that thread;
// the library's waits (an answer that needs a touch, a key busy with another program) poll it and
// give up with CancelledError. A thread without a check is never cancelled.

#include <functional>
#include <string>

#include "quillbox/errors.hpp"

namespace quillbox {

// The calling thread was asked to stop while it waited.
class CancelledError : public virtual Error {
  public:
    CancelledError() { set_message("The request was cancelled"); }
    CancelledError(const CancelledError& other) : Error(other) { set_message(other.message()); }
    CancelledError& operator=(const CancelledError&) = default;
};

using StopCheck = std::function<bool()>;

// Installs `check` for the calling thread while the scope lives; the check installed before comes
// back afterwards.
class StopScope {
  public:
    explicit StopScope(StopCheck check);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

  private:
    StopCheck previous_;
};

// Installs `check` for the rest of the calling thread's life (a thread that runs one loop).
void set_thread_stop_check(StopCheck check);

// Whether the calling thread's check says stop; false without a check.
bool stop_requested();

// Throws CancelledError when stop_requested().
void throw_if_stop_requested();

}  // namespace quillbox
