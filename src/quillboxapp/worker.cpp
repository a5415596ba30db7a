/*
 * Runs a view's background work as `Job` objects that a `Worker` owns and runs on the worker's
 * thread. `Worker::run` parents the job to the worker, raises the busy mark and ties the job's
 * `finished` signal to releasing that mark and to `deleteLater`; the job's own connection to
 * `on_finished` runs `cleanup` once. Errors reach the status line through the `info` signals of
 * `CommonUi`, tagged with the class name and key. A failure that escapes `run` goes to
 * `end_after_failure`, which sorts it into a cancelled wait, a removed key or an unhandled error.
 */
#include "quillboxapp/worker.hpp"

#include <QThread>

#include <string>

#include "quillbox/cancellation.hpp"
#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "quillboxapp/failure_hook.hpp"

namespace quillboxapp {

namespace {

// Built on first use and shared by every job of this file.
const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.worker");
    return logger;
}

}  // namespace

Job::Job(CommonUi& common_ui, QObject* parent) : QObject(parent), common_ui_(common_ui) {
    connect(this, &Job::finished, this, &Job::on_finished);
}

// Qt gives the qualified name, e.g. "quillboxapp::ReadJob": lastIndexOf("::") is 11, so mid(13)
// yields "ReadJob"; a name without "::" gives -1 and is returned whole.
QString Job::class_name() const {
    const QString full = QString::fromLatin1(metaObject()->className());
    const auto separator = full.lastIndexOf(QStringLiteral("::"));
    return separator < 0 ? full : full.mid(separator + 2);
}

void Job::show_error(const QString& text) const {
    emit common_ui_.info->job_error(text, class_name(), key());
}

void Job::report_success() const {
    emit common_ui_.info->job_succeeded(class_name(), key());
}

// The error is sent before `finished`, so it is out before cleanup runs and the job is queued for
// deletion.
void Job::trigger_error(const QString& message) {
    show_error(class_name() + QStringLiteral(" - ") + message);
    emit finished();
}

void Job::trigger_exception(const std::exception& failure) {
    trigger_error(QString::fromUtf8(failure.what()));
}

// Parenting hands the child to Qt, which deletes it with this job. Nothing is connected to the
// child's `finished` here, so its end changes neither this job nor the busy mark.
Job& Job::spawn(std::unique_ptr<Job> owned) {
    Job* child = owned.release();
    child->setParent(this);
    child->run();
    return *child;
}

// Reads the interruption flag of whatever thread calls it, which `WorkerThread::request_stop` sets
// on the worker's thread.
bool Job::stop_requested() {
    return QThread::currentThread()->isInterruptionRequested();
}

// `finished_` is set by `on_finished` during the emit when it happens on the job's own thread, so
// a second call does nothing.
void Job::abandon() {
    if (!finished_)
        emit finished();
}

// The rethrow sits in an inner try so the outer catch(...) takes both failure types the inner
// handlers do not match and anything thrown while handling; nothing can leave this noexcept
// method.
void Job::end_after_failure(const std::exception_ptr& failure, std::string_view where) noexcept {
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const quillbox::CancelledError&) {
            log().info("{} gave up: the window is closing", class_name().toStdString());
            abandon();
        } catch (const quillbox::IoError& e) {
            log().info("{} ended: the key was removed ({})", class_name().toStdString(), e.what());
            // The view hears of the removal even when the job had already finished; only the
            // status message and `finished` wait on `finished_`.
            emit common_ui_.info->key_removed();
            if (!finished_) {
                // News of the removal itself: it stays when the window drops the key's errors.
                emit common_ui_.info->job_error(class_name() + QStringLiteral(" - ") +
                                                    QString::fromLatin1(KEY_REMOVED) +
                                                    QString::fromUtf8(e.what()),
                                                class_name(), nullptr);
                emit finished();
            }
        }
    } catch (...) {
        // Unknown failures are reported first, then `abandon` ends the job so the worker does not
        // stay busy.
        report_unhandled(failure, where);
        abandon();
    }
}

// The guard makes `cleanup` run once even if `finished` is emitted twice.
void Job::on_finished() {
    if (finished_)
        return;
    finished_ = true;
    cleanup();
}

// `start` goes out only when `enter()` returns true and `stop` only when `leave()` does, so the
// destructor closes what the constructor opened, also during stack unwinding.
Job::TouchPrompt::TouchPrompt(const Job& job) : touch_(job.common_ui().touch) {
    if (touch_->enter())
        emit touch_->start();
}

Job::TouchPrompt::~TouchPrompt() {
    if (touch_->leave())
        emit touch_->stop();
}

Worker::Worker(CommonUi& common_ui, QObject* parent) : QObject(parent), common_ui_(common_ui) {}

// Busy is raised before `run`, so a job that finishes inside `run` emits false after true.
// `deleteLater` postpones deletion to the event loop, so the job stays valid for the catch below
// even after it emitted `finished`.
void Worker::run(std::unique_ptr<Job> owned) {
    Job* job = owned.release();
    job->setParent(this);
    emit busy_state_changed(true);
    // Single-shot: a job that wrongly emits `finished` twice must not unbalance the busy count.
    connect(
        job, &Job::finished, this, [this] { emit busy_state_changed(false); },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    connect(job, &Job::finished, job, &QObject::deleteLater);
    try {
        job->run();
    } catch (...) {
        // The "where" text becomes e.g. "job ReadJob".
        job->end_after_failure(std::current_exception(), "job " + job->class_name().toStdString());
    }
}

}  // namespace quillboxapp
