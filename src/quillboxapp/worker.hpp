#pragma once
// Background work of a view. A `Worker` lives on its view's own thread and turns each call into
// a `Job`; jobs run there, one after the other, and talk to the window only through signals.
//
// A job ends by emitting `finished` exactly once (directly or through a result signal connected
// to it); then its cleanup runs, the worker's busy mark is released and the job is deleted.

#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <string_view>

#include "quillboxapp/common_ui.hpp"

namespace quillboxapp {

inline const char* const KEY_REMOVED = "The key was removed: ";

class Job : public QObject {
    Q_OBJECT
  public:
    explicit Job(CommonUi& common_ui, QObject* parent = nullptr);

    CommonUi& common_ui() const noexcept { return common_ui_; }

    // The work, run on the worker's thread. A job that waits for an answer returns and goes on in
    // the slot that receives it.
    virtual void run() {}

    // The job's class name without namespaces, as the status line shows it.
    QString class_name() const;

    // The key the job works on, when it has one.
    virtual DeviceDataPtr key() const { return {}; }

    // An error on the status line as it stands, until a newer status or a later success of the
    // same job class for the same key (report_success) replaces it.
    void show_error(const QString& text) const;
    // Tells the status line that this action succeeded: its earlier error goes.
    void report_success() const;

    // "{class name} - {message}" to the status line, then the end of the job.
    void trigger_error(const QString& message);
    void trigger_exception(const std::exception& failure);

    // Runs `child` at once on this thread and keeps it as long as this job lives. The child's end
    // neither ends this job nor touches the busy state; its failures leave through this job.
    Job& spawn(std::unique_ptr<Job> child);

    // Shows the touch indication while it lives, also when a failure leaves the scope. Prompts
    // of one view nest: an inner one (a PIN check inside a read) neither starts nor ends it.
    class TouchPrompt {
      public:
        explicit TouchPrompt(const Job& job);
        ~TouchPrompt();
        TouchPrompt(const TouchPrompt&) = delete;
        TouchPrompt& operator=(const TouchPrompt&) = delete;

      private:
        TouchUi* touch_;
    };
    [[nodiscard]] TouchPrompt touch_prompt() const { return TouchPrompt(*this); }

    bool is_finished() const noexcept { return finished_; }

    // True once the window is closing. A job that waits inside run() (for an answer, for a key
    // to come back) polls this and gives up, so that closing the window never hangs on it.
    static bool stop_requested();

    // Ends a job that a failure left unhandled, so that its worker does not stay busy; nothing
    // happens when the job has already finished.
    void abandon();

    // Ends the job after `failure` escaped its work (caught at `where`). A key that left or cannot
    // be reached is an everyday event: "{class name} - The key was removed: {message}" goes to the
    // status line and the view hears `info.key_removed`. A wait given up because the window
    // closes ends the job quietly. Anything else is unhandled: the error dialog shows it.
    void end_after_failure(const std::exception_ptr& failure, std::string_view where) noexcept;

  public slots:
    // Releases what the job connected; runs once, when the job finishes.
    virtual void cleanup() {}

  signals:
    void finished();

  private:
    void on_finished();

    CommonUi& common_ui_;
    bool finished_ = false;
};

class Worker : public QObject {
    Q_OBJECT
  public:
    explicit Worker(CommonUi& common_ui, QObject* parent = nullptr);

    CommonUi& common_ui() const noexcept { return common_ui_; }

    // Marks the worker busy until `job` finishes and runs it at once on the calling thread (the
    // worker's). The worker owns the job. A failure that leaves the job's run is reported as
    // unhandled and ends the job.
    void run(std::unique_ptr<Job> job);

  signals:
    void busy_state_changed(bool busy);

  private:
    CommonUi& common_ui_;
};

}  // namespace quillboxapp
