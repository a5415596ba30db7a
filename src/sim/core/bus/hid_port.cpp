/*
 * Implements one open handle: a mutex-guarded queue and condition variable serve read(), while a
 * listener, once set, takes reports directly instead. Reports arrive through deliver() and the
 * device's leaving through device_gone(), both called by the endpoint. write() goes the other way,
 * to the endpoint's receive().
 */
#include "sim/core/bus/hid_port.hpp"

#include <cerrno>

#include "quillbox/errors.hpp"
#include "sim/core/bus/hid_endpoint.hpp"

namespace quillbox::sim {

void HidPort::write(ByteView report) {
    {
        std::lock_guard lock(mutex_);
        // Closed is checked before gone, so a closed handle reports EBADF even after its device
        // has left.
        if (closed_)
            throw IoError("The HID handle is closed", EBADF);
        if (gone_)
            throw IoError("The HID device is gone", EIO);
    }
    auto endpoint = endpoint_.lock();
    // An endpoint destroyed without a disconnect counts as gone too.
    if (!endpoint)
        throw IoError("The HID device is gone", EIO);
    endpoint->receive(report);
}

std::optional<Bytes> HidPort::read(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (closed_)
        throw IoError("The HID handle is closed", EBADF);
    // The wait ends at the timeout or sooner when a report arrives, the device leaves, or another
    // thread calls close(). Queued reports are served before any gone error.
    arrived_.wait_for(lock, timeout, [this] { return !queue_.empty() || gone_ || closed_; });
    if (!queue_.empty()) {
        Bytes report = std::move(queue_.front());
        queue_.pop_front();
        return report;
    }
    if (closed_)
        throw IoError("The HID handle is closed", EBADF);
    if (gone_)
        throw IoError("The HID device is gone", EIO);
    return std::nullopt;
}

void HidPort::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    on_report_ = nullptr;
    on_gone_ = nullptr;
    arrived_.notify_all();
}

bool HidPort::gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

void HidPort::set_listener(ReportListener on_report, GoneListener on_gone) {
    std::deque<Bytes> queued;
    bool already_gone = false;
    {
        std::lock_guard lock(mutex_);
        on_report_ = std::move(on_report);
        on_gone_ = std::move(on_gone);
        // Swapping moves the queued reports out, so they are handed on outside the lock, before
        // the late gone notice.
        queued.swap(queue_);
        already_gone = gone_;
    }
    for (const auto& report : queued)
        on_report_(report);
    if (already_gone && on_gone_)
        on_gone_();
}

void HidPort::deliver(const Bytes& report) {
    ReportListener listener;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || gone_)
            return;
        if (!on_report_) {
            if (queue_.size() >= QUEUE_LIMIT)
                queue_.pop_front();
            queue_.push_back(report);
            arrived_.notify_all();
            return;
        }
        listener = on_report_;
    }
    // The listener runs outside the lock, so it may call back into this handle.
    listener(report);
}

void HidPort::device_gone() {
    GoneListener listener;
    {
        std::lock_guard lock(mutex_);
        // Only the first call notifies; after close() nothing is reported.
        if (gone_ || closed_)
            return;
        gone_ = true;
        listener = on_gone_;
        arrived_.notify_all();
    }
    if (listener)
        listener();
}

}  // namespace quillbox::sim
