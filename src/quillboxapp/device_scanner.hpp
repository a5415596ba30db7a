#pragma once
// Runs the window's scans for keys (the start-up scan and full reloads) on a thread of its own,
// one after the other, so that the window shows and stays responsive while keys are listed and
// the retries wait.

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
    // Ends the thread after the scan that runs; waits for it.
    void stop();

  signals:
    void scan_requested();

  private:
    class Runner;
    QThread thread_;
    Runner* runner_;
};

}  // namespace quillboxapp
