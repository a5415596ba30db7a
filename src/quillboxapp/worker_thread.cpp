#include "quillboxapp/worker_thread.hpp"

namespace quillboxapp {

WorkerThread::WorkerThread(std::unique_ptr<Worker> worker, const QString& name)
    : worker_(std::move(worker)) {
    thread_.setObjectName(name);
    worker_->moveToThread(&thread_);
    thread_.start();
}

WorkerThread::~WorkerThread() {
    request_stop();
    wait_stopped();
    // The thread no longer runs, so the worker and its jobs can go from here.
    worker_.reset();
}

void WorkerThread::request_stop() {
    thread_.requestInterruption();
    thread_.quit();
}

void WorkerThread::wait_stopped() {
    thread_.wait();
}

}  // namespace quillboxapp
