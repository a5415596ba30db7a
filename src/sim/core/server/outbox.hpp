#pragma once
// Lines waiting to be written to one client. Keys post into it from their own threads and never
// wait for a slow client; a client that falls too far behind is dropped.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace quillbox::sim {

class Outbox {
  public:
    static constexpr std::size_t LIMIT_BYTES = 64 << 20;

    // False when the outbox is closed or the client fell behind (the outbox then closes).
    bool post(std::string line);
    // The next line; absent once closed and drained.
    std::optional<std::string> take();
    void close();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
};

}  // namespace quillbox::sim
