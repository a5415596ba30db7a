#include "quillboxapp/worker_thread.hpp"

#include "quillbox/cancellation.hpp"

namespace quillboxapp {

WorkerThread::WorkerThread(std::unique_ptr<Worker> worker, const QString& name)
    : worker_(std::move(worker)) {
    thread_.setObjectName(name);
    worker_->moveToThread(&thread_);
    // Jobs that wait on a key (a touch, a busy channel) give up as soon as the thread is asked to
    // stop, so that closing the window never waits for the key.
    QObject::connect(
        &thread_, &QThread::started, &thread_,
        [] {
            quillbox::set_thread_stop_check(
                [] { return QThread::currentThread()->isInterruptionRequested(); });
        },
        Qt::DirectConnection);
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
