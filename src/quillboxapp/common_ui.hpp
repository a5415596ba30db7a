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

// A question of the prompt box whose buttons say what they do ("Download", "Cancel").
struct PromptQuestion {
    QString title;
    QString text;
    // Shown under the text: what the question is about (versions, notes, size, signature).
    QString details;
    // The button that goes on ("Download"); the other one is "Cancel".
    QString accept;
};

class PromptUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    // An OK/Cancel question; `accept`: the verb on the button that goes on ("Continue"), empty
    // for OK.
    void confirm(const QString& title, const QString& text, const QString& accept = QString());
    void ask(const quillboxapp::PromptQuestion& question);
    // True when the box was closed with its accepting button.
    void confirmed(bool confirmed);
};

// What a long job is doing now, for the user to see while it waits ("Waiting for the Quillbox 3
// to restart into its bootloader..."), and the way to cancel it while that is safe.
class StepUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Set on the window's thread (the Cancel button), read by the job on its worker's thread,
    // which is busy and takes no queued calls meanwhile.
    void request_cancel() noexcept { cancel_.store(true); }
    bool cancel_requested() const noexcept { return cancel_.load(); }
    void clear_cancel() noexcept { cancel_.store(false); }

  signals:
    // A new step: its text, and whether it is a wait without measurable progress (a moving
    // indicator shows it). An empty text ends the steps.
    void step(const QString& text, bool waiting);
    // Whether Cancel may be offered now.
    void cancellable(bool cancellable);

  private:
    std::atomic<bool> cancel_{false};
};

class GuiUi : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  signals:
    void refresh_devices();
    // Show the key with this UUID once it is listed again (after an update).
    void follow_key(const QString& uuid);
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
    StepUi* const step;
};

}  // namespace quillboxapp

Q_DECLARE_METATYPE(quillboxapp::PromptQuestion)
