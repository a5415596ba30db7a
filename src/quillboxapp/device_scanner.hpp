#pragma once
// Runs the window's background work on the keys (the start-up scan, full reloads, reading a key's
// identity again) on a thread of its own, one task after the other, so that the window shows and
// stays responsive while keys are listed, read and waited for.

#include <QObject>
#include <QThread>

#include <functional>

namespace quillboxapp {

class DeviceScanner : public QObject {
    Q_OBJECT
  public:
    explicit DeviceScanner(std::function<void()> scan);
    ~DeviceScanner() override;

    // Queues one scan; returns at once.
    void request_scan();
    // Queues `task`; returns at once.
    void post(std::function<void()> task);
    // Asks the task that runs to give up its waits (quillbox::stop_requested()), drops the queued
    // ones and ends the thread; waits for it.
    void stop();

  signals:
    void scan_requested();

  private:
    class Runner;
    QThread thread_;
    Runner* runner_;
};

}  // namespace quillboxapp
