/*
 * A byte-bounded queue of lines from key threads to the one thread writing to a client, guarded by
 * one mutex. post adds a line and wakes the writer, take blocks until a line arrives or the outbox
 * closes, and close wakes every waiter.
 */
#include "sim/core/server/outbox.hpp"

namespace quillbox::sim {

bool Outbox::post(std::string line) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    // Going past LIMIT_BYTES (64 MiB queued) closes the outbox and discards its lines, so take
    // returns absent at once.
    if (bytes_ + line.size() > LIMIT_BYTES) {
        closed_ = true;
        lines_.clear();
        ready_.notify_all();
        return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    ready_.notify_one();
    return true;
}

std::optional<std::string> Outbox::take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !lines_.empty(); });
    // After close, lines still queued are handed out before take returns absent.
    if (lines_.empty())
        return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    bytes_ -= line.size();
    return line;
}

void Outbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
}

}  // namespace quillbox::sim
