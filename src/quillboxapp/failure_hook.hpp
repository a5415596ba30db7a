#pragma once
// The route of failures that nothing handled. Exceptions must never cross the Qt event loop, so
// every boundary where one could escape (the application's event dispatch, a worker running a
// job, the hot-plug thread) catches it and calls report_unhandled(). While a hook is installed
// the failure goes to it (the main window shows it); otherwise it is logged.

#include <QString>

#include <exception>
#include <functional>
#include <string_view>

namespace quillboxapp {

// The failure's type, its message, and its trace (nested causes and where it was caught).
using FailureHook =
    std::function<void(const QString& kind, const QString& failure, const QString& trace)>;

// Installs `hook` as the process-wide receiver of unhandled failures while the scope lives and
// restores the one installed before when it ends.
class ExceptionHandler {
  public:
    explicit ExceptionHandler(FailureHook hook);
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

  private:
    FailureHook previous_;
};

// Hands one failure that escaped its handler to the hook, exactly once; `where` says which
// boundary caught it. Safe from any thread; never throws.
void report_unhandled(const std::exception_ptr& failure, std::string_view where) noexcept;

}  // namespace quillboxapp
