/*
 * Runs the scan and each posted task on one QThread of its own. The constructor moves a Runner
 * onto that thread, and both request_scan's signal and post's invokeMethod queue calls to it, so
 * tasks run one at a time in the order they were queued. Every task goes through guarded, which
 * skips it once interruption is requested, lets the library's waits see that request, and hands
 * escaped failures to report_unhandled.
 */
#include "quillboxapp/device_scanner.hpp"

#include "quillbox/cancellation.hpp"
#include "quillboxapp/failure_hook.hpp"

namespace quillboxapp {

class DeviceScanner::Runner : public QObject {
  public:
    explicit Runner(std::function<void()> scan) : scan_(std::move(scan)) {}
    void run() { guarded(scan_); }
    void run_task(const std::function<void()>& task) { guarded(task); }

  private:
    static void guarded(const std::function<void()>& task) {
        // Tasks still queued when stop() interrupts the thread are skipped here instead of run.
        if (QThread::currentThread()->isInterruptionRequested())
            return;
        // The library's waits on a key give up as soon as the window closes.
        quillbox::StopScope stop(
            [] { return QThread::currentThread()->isInterruptionRequested(); });
        try {
            task();
        } catch (const quillbox::CancelledError&) {
            // The window is closing.
        } catch (...) {
            report_unhandled(std::current_exception(), "device scan");
        }
    }

    std::function<void()> scan_;
};

DeviceScanner::DeviceScanner(std::function<void()> scan) : runner_(new Runner(std::move(scan))) {
    thread_.setObjectName(QStringLiteral("device scan"));
    runner_->moveToThread(&thread_);
    // The Runner has no parent; it is freed only after the thread's loop has ended.
    connect(&thread_, &QThread::finished, runner_, &QObject::deleteLater);
    connect(this, &DeviceScanner::scan_requested, runner_, &Runner::run, Qt::QueuedConnection);
    thread_.start();
}

DeviceScanner::~DeviceScanner() {
    stop();
}

void DeviceScanner::request_scan() {
    emit scan_requested();
}

void DeviceScanner::post(std::function<void()> task) {
    QMetaObject::invokeMethod(
        runner_, [runner = runner_, task = std::move(task)] { runner->run_task(task); },
        Qt::QueuedConnection);
}

void DeviceScanner::stop() {
    // Asked before waiting, so that the running task's waits give up and wait() can return.
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
}

}  // namespace quillboxapp
