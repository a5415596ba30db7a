#include "quillboxapp/device_scanner.hpp"

namespace quillboxapp {

class DeviceScanner::Runner : public QObject {
  public:
    explicit Runner(std::function<void()> scan) : scan_(std::move(scan)) {}
    void run() { scan_(); }

  private:
    std::function<void()> scan_;
};

DeviceScanner::DeviceScanner(std::function<void()> scan) : runner_(new Runner(std::move(scan))) {
    thread_.setObjectName(QStringLiteral("device scan"));
    runner_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, runner_, &QObject::deleteLater);
    connect(this, &DeviceScanner::scan_requested, runner_, &Runner::run, Qt::QueuedConnection);
    thread_.start();
}

DeviceScanner::~DeviceScanner() {
    stop();
}

void DeviceScanner::request_scan() {
    emit scan_requested();
}

void DeviceScanner::stop() {
    thread_.quit();
    thread_.wait();
}

}  // namespace quillboxapp
