#pragma once
// One open handle on a virtual HID device, as a host process holds it. Like hidraw, every open
// handle receives every input report of its device. Reports wait in a bounded queue for read(),
// or go straight to a listener (the daemon forwards them to its clients that way).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quillbox/bytes.hpp"

namespace quillbox::sim {

class HidEndpoint;

class HidPort {
  public:
    using ReportListener = std::function<void(const Bytes& report)>;
    using GoneListener = std::function<void()>;

    // How many unread reports a handle keeps; the oldest go first beyond it.
    static constexpr std::size_t QUEUE_LIMIT = 4096;

    explicit HidPort(std::weak_ptr<HidEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

    // Writes one output report, report id first as the host wrote it. Throws IoError (EIO) once
    // the device has gone, (EBADF) after close().
    void write(ByteView report);

    // Reads one input report within `timeout`; absent when none came. Reports already queued
    // are still read after the device has gone; then IoError (EIO).
    std::optional<Bytes> read(std::chrono::milliseconds timeout);

    void close();
    bool gone() const;

    // From now on reports go to `on_report` (queued ones first) and the device's leaving to
    // `on_gone` (at once if it has already left). Both run on the key's threads: keep them short.
    void set_listener(ReportListener on_report, GoneListener on_gone);

    // Called by the device.
    void deliver(const Bytes& report);
    void device_gone();

  private:
    std::weak_ptr<HidEndpoint> endpoint_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Bytes> queue_;
    bool gone_ = false;
    bool closed_ = false;
    ReportListener on_report_;
    GoneListener on_gone_;
};

}  // namespace quillbox::sim
