#pragma once
// The thread of one view and the worker that lives on it. The worker is created by the caller,
// moved to the thread and owned here; the thread ends (and the worker with its pending jobs is
// destroyed) when this object goes, after the call that runs at that moment.

#include <QThread>

#include <memory>

#include "quillboxapp/worker.hpp"

namespace quillboxapp {

class WorkerThread {
  public:
    WorkerThread(std::unique_ptr<Worker> worker, const QString& name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    Worker* worker() const noexcept { return worker_.get(); }
    QThread* thread() noexcept { return &thread_; }

    // Asks the thread's event loop to quit and marks the thread interrupted, for jobs that wait.
    void request_stop();
    // Waits for the thread to end.
    void wait_stopped();

  private:
    QThread thread_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace quillboxapp
