#pragma once
// The progress bar: never moves back, and hides itself 7 s after its last update.

#include <QObject>
#include <QTimer>

class QProgressBar;

namespace quillboxapp {

inline constexpr int PROGRESS_HIDE_MS = 7000;

class ProgressBox : public QObject {
    Q_OBJECT
  public:
    explicit ProgressBox(QProgressBar* progress_bar, QObject* parent = nullptr);

    QTimer& hide_timer() noexcept { return timer_; }

  public slots:
    void show(const QString& text);
    void hide();
    void update(qint64 n, qint64 total);

  private:
    QProgressBar* bar_;
    QTimer timer_;
};

}  // namespace quillboxapp
