#pragma once
// The signal groups through which a view and its jobs reach the window's shared status area,
// prompt box, progress bar and touch indicator. They live on the window's thread; jobs emit them
// from their worker's thread and Qt queues every emission to the receivers.

#include <QObject>
#include <QString>

#include "quillboxapp/device_view.hpp"

class QWidget;

#include <atomic>

namespace quillboxapp {

class TouchUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Prompts nest (a job's prompt around an inner PIN check's own): the indication starts with
    // the outermost prompt and ends with it. enter() and leave() tell whether to emit.
    bool enter() noexcept { return depth_.fetch_add(1) == 0; }
    bool leave() noexcept { return depth_.fetch_sub(1) == 1; }

  signals:
    void start();
    void stop();

  private:
    std::atomic<int> depth_{0};
};

class InfoUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    void error(const QString& text);
    void info(const QString& text);
    // An error of a job. `action` (the job's class name) and `key` tell which later success
    // replaces it: the same action succeeding for the same key.
    void job_error(const QString& text, const QString& action,
                   const quillboxapp::DeviceDataPtr& key);
    void job_succeeded(const QString& action, const quillboxapp::DeviceDataPtr& key);
    void pin_cached();
    void pin_cleared();
    void pin_pressed();
    // A job ended because its key left or cannot be reached: the view returns to rest.
    void key_removed();
};

class ProgressUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    void start(const QString& text);
    void stop();
    void progress(qint64 n, qint64 total);
};

class PromptUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    // `accept`: the verb on the button that goes on ("Download"); empty for OK.
    void confirm(const QString& title, const QString& text, const QString& accept = QString());
    void confirmed(bool confirmed);
};

class GuiUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    void refresh_devices();
    // The view's work ended: the keyboard focus goes to `target` once no job runs any more.
    void focus(QWidget* target);
};

class CommonUi : public QObject {
    Q_OBJECT
  public:
    explicit CommonUi(QObject* parent = nullptr);

    TouchUi* const touch;
    InfoUi* const info;
    ProgressUi* const progress;
    PromptUi* const prompt;
    GuiUi* const gui;
};

}  // namespace quillboxapp
