#pragma once
// Asks the application's release listing for its newest release, off the window's thread. The
// object lives on a thread of its own (see WelcomeTab); run() blocks that thread for the request
// and answers with one of the two signals.

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace quillboxapp {

class AppReleaseCheck : public QObject {
    Q_OBJECT
  public:
    // A request in flight gives up soon after `cancelled` turns true (the window closing).
    explicit AppReleaseCheck(std::shared_ptr<const std::atomic<bool>> cancelled,
                             QObject* parent = nullptr)
        : QObject(parent), cancelled_(std::move(cancelled)) {}

  public slots:
    void run();

  signals:
    // The newest release's tag ("v1.2.3").
    void latest_found(const QString& tag);
    // No network, an error answer, or a release without files.
    void failed(const QString& reason);

  private:
    std::shared_ptr<const std::atomic<bool>> cancelled_;
};

}  // namespace quillboxapp
