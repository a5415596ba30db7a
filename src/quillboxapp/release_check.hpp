#pragma once
// Asks the release listing for the newest release of one of the maker's repositories, off the
// window's thread. The check lives on a thread of its own (ReleaseCheckThread): a slow or silent
// network never freezes the window, nor makes a view's worker look busy. Each request is
// answered with one of the two signals, which carry the caller's key back.

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace quillboxapp {

class ReleaseCheck : public QObject {
    Q_OBJECT
  public:
    // A request in flight gives up soon after `cancelled` turns true (the window closing).
    explicit ReleaseCheck(std::shared_ptr<const std::atomic<bool>> cancelled,
                          QObject* parent = nullptr)
        : QObject(parent), cancelled_(std::move(cancelled)) {}

  public slots:
    // The newest release of the maker's repository `repository` (such as quillbox-app2).
    void run(const QString& repository, int key);

  signals:
    // The newest release's tag ("v1.2.3").
    void latest_found(int key, const QString& tag);
    // No network, an error answer, or a release without files.
    void failed(int key, const QString& reason);

  private:
    std::shared_ptr<const std::atomic<bool>> cancelled_;
};

// A ReleaseCheck on a thread started with the first request; a request in flight is given up
// when this object goes, which waits for the thread.
class ReleaseCheckThread : public QObject {
    Q_OBJECT
  public:
    explicit ReleaseCheckThread(const QString& name, QObject* parent = nullptr);
    ~ReleaseCheckThread() override;

    void request(const QString& repository, int key);

  signals:
    void latest_found(int key, const QString& tag);
    void failed(int key, const QString& reason);
    // To the check's thread.
    void requested(const QString& repository, int key);

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    QThread thread_;
    ReleaseCheck* check_;  // lives on thread_, deleted when it ends
};

}  // namespace quillboxapp
