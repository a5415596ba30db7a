#pragma once
// One worker thread running tasks one after the other, some of them at a later time. A virtual
// key runs everything that touches its applets here, so they never see two threads at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quillbox::sim {

class SerialExecutor {
  public:
    using Task = std::function<void()>;

    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(Task task) { post_after(std::chrono::milliseconds(0), std::move(task)); }
    void post_after(std::chrono::milliseconds delay, Task task);

    // Lets the running task finish, drops the pending ones and joins the thread. Idempotent.
    void stop();

    bool on_worker_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void run();

    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Task> tasks_;
    std::uint64_t next_sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillbox::sim
