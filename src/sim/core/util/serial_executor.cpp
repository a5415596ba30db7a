/*
 * Runs posted tasks on one worker thread, earliest due time first and, at equal times, in posting
 * order. post_after stamps each task with a steady_clock deadline and a sequence number and wakes
 * the worker. run sleeps on the condition variable until the first task in the map is due, then
 * runs it with the mutex released. stop raises the flag, drops what is pending and joins, after
 * which posts are ignored.
 */
#include "sim/core/util/serial_executor.hpp"

#include <exception>

#include "quillbox/logging.hpp"

namespace quillbox::sim {

namespace {
const logging::Logger logger("quillbox.sim.executor");
}

// thread_ is the last member declared, so the mutex, condition variable and map are already built
// when the new thread enters run().
SerialExecutor::SerialExecutor() : thread_([this] { run(); }) {}

SerialExecutor::~SerialExecutor() {
    stop();
}

void SerialExecutor::post_after(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    // Once stop has run, posted tasks are silently dropped and never run.
    if (stopping_)
        return;
    // The sequence number keeps two tasks with the same deadline as distinct keys and orders them
    // first-posted first; two post() calls in one clock tick run in the order they were made.
    tasks_.emplace(Key{std::chrono::steady_clock::now() + delay, next_sequence_++},
                   std::move(task));
    wake_.notify_one();
}

void SerialExecutor::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
        wake_.notify_one();
    }
    // When stop is called from a task on the worker itself, there is no join, since a thread
    // cannot join itself; the loop ends when that task returns and sees stopping_.
    if (thread_.joinable() && !on_worker_thread())
        thread_.join();
}

void SerialExecutor::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // The map is ordered by deadline, then sequence, so begin() is always the next task to
        // run.
        auto due = tasks_.begin()->first.first;
        if (std::chrono::steady_clock::now() < due) {
            // The wait ends at the deadline, on a new post or spuriously; looping back rechecks,
            // so a task posted meanwhile with an earlier deadline runs first.
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        // The lock is released while the task runs, so the task may call post or post_after
        // without deadlocking on mutex_.
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task that fails must not take the key's worker down with it.
            logger.log(logging::Level::Error, "A key task failed", std::current_exception());
        }
        lock.lock();
    }
}

}  // namespace quillbox::sim
