// Jobs on a view's worker thread: ordering, busy marks, errors, answers and unhandled failures.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

#include "quillbox/errors.hpp"
#include "quillboxapp/common_ui.hpp"
#include "quillboxapp/worker.hpp"
#include "quillboxapp/worker_thread.hpp"
#include "support/app_test.hpp"

using namespace quillboxapp;

namespace {

// What the jobs did, in order, from the worker's thread.
struct Journal {
    // Guards entries, which jobs append to from the worker's thread while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<QString> entries;
    void add(const QString& entry) {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding the mutex
    // while jobs keep writing.
    std::vector<QString> all() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Logs its start, blocks the worker's thread for ms milliseconds, then logs its end. Finished is
// emitted only after both entries are written.
class SleepJob : public Job {
    Q_OBJECT
  public:
    SleepJob(CommonUi& ui, Journal& journal, QString name, int ms)
        : Job(ui), journal_(journal), name_(std::move(name)), ms_(ms) {}
    void run() override {
        journal_.add(name_ + QStringLiteral(" start"));
        QThread::msleep(static_cast<unsigned long>(ms_));
        journal_.add(name_ + QStringLiteral(" end"));
        emit finished();
    }

  private:
    Journal& journal_;
    QString name_;
    int ms_;
};

class FailingJob : public Job {
    Q_OBJECT
  public:
    using Job::Job;
    // Throws straight out of run() without going through trigger_exception, so the failure reaches
    // the unhandled-failure path.
    void run() override { throw quillbox::ValueError("the key answered nonsense"); }
};

class ListCredentials : public Job {
    Q_OBJECT
  public:
    using Job::Job;
    // Reports an expected failure through trigger_exception. The test expects job_error to carry
    // the job's class name, " - ", and then the message.
    void run() override { trigger_exception(quillbox::IoError("device disconnected")); }
};

// Asks a question and goes on when the answer arrives; a refusal escapes its slot unhandled.
class AskingJob : public Job {
    Q_OBJECT
  public:
    AskingJob(CommonUi& ui, Journal& journal) : Job(ui), journal_(journal) {
        // Connected in the constructor, before run() asks the question, so the answer cannot
        // arrive before anything listens for it.
        connect(ui.prompt, &PromptUi::confirmed, this, &AskingJob::answered);
    }
    void run() override {
        emit common_ui().prompt->confirm(QStringLiteral("PIN"), QStringLiteral("Go on?"));
    }
    // Removes every connection from the prompt group to this job. A later confirmed signal then no
    // longer reaches a job that has ended.
    void cleanup() override { disconnect(common_ui().prompt, nullptr, this, nullptr); }

  public slots:
    // A false answer throws out of a slot, outside run(). The test expects that failure to be
    // reported once and the worker to be freed.
    void answered(bool yes) {
        if (!yes)
            throw quillbox::Error("the answer broke the job");
        journal_.add(QStringLiteral("answered"));
        emit finished();
    }

  private:
    Journal& journal_;
};

class TouchingJob : public Job {
    Q_OBJECT
  public:
    using Job::Job;
    void run() override {
        // The returned object is kept in a local so it outlives the throw. The test expects
        // exactly one start and one stop of the touch prompt even though run() fails.
        auto touch = touch_prompt();
        throw quillbox::TimeoutException();
    }
};

class ChildJob : public Job {
    Q_OBJECT
  public:
    ChildJob(CommonUi& ui, Journal& journal) : Job(ui), journal_(journal) {}
    void run() override {
        journal_.add(QStringLiteral("child"));
        emit finished();
    }

  private:
    Journal& journal_;
};

class ParentJob : public Job {
    Q_OBJECT
  public:
    ParentJob(CommonUi& ui, Journal& journal) : Job(ui), journal_(journal) {}
    // The journal order "child" then "parent after child" shows that spawn runs the child to its
    // end before returning. The child's finished signal must not end the parent, which emits its
    // own afterwards.
    void run() override {
        spawn(std::make_unique<ChildJob>(common_ui(), journal_));
        journal_.add(QStringLiteral("parent after child"));
        emit finished();
    }

  private:
    Journal& journal_;
};

// Waits inside run(), handling its thread's events, until the window closes.
class PatientJob : public Job {
    Q_OBJECT
  public:
    PatientJob(CommonUi& ui, Journal& journal) : Job(ui), journal_(journal) {}
    // Polls stop_requested every 10 ms and handles its thread's events meanwhile. A stop request
    // therefore ends the loop within about one pass, and the job records "gave up" before
    // finishing.
    void run() override {
        journal_.add(QStringLiteral("waiting"));
        while (!stop_requested()) {
            QThread::msleep(10);
            QCoreApplication::processEvents();
        }
        journal_.add(QStringLiteral("gave up"));
        emit finished();
    }

  private:
    Journal& journal_;
};

class TestWorker : public Worker {
    Q_OBJECT
  public:
    TestWorker(CommonUi& ui, Journal& journal) : Worker(ui), journal_(journal) {}

  public slots:
    // Each slot builds one job over the worker's own signal groups and the shared journal, then
    // hands it to run().
    void sleep(const QString& name, int ms) {
        run(std::make_unique<SleepJob>(common_ui(), journal_, name, ms));
    }
    void fail() { run(std::make_unique<FailingJob>(common_ui())); }
    void list_credentials() { run(std::make_unique<ListCredentials>(common_ui())); }
    void ask() { run(std::make_unique<AskingJob>(common_ui(), journal_)); }
    void touch() { run(std::make_unique<TouchingJob>(common_ui())); }
    void parent() { run(std::make_unique<ParentJob>(common_ui(), journal_)); }
    void wait_patiently() { run(std::make_unique<PatientJob>(common_ui(), journal_)); }

  private:
    Journal& journal_;
};

// A view's frame without widgets: its signal groups, its thread and its worker.
struct Frame : QObject {
    Q_OBJECT
  public:
    // ui and journal are declared before thread, so they exist when the worker is built with
    // references to them. They are also destroyed after thread, which stops the worker before the
    // objects it uses go away.
    Frame() : thread(std::make_unique<TestWorker>(ui, journal), QStringLiteral("test worker")) {
        // busy_count rises on true and falls on false, so 0 means every busy period ended.
        // busy_changes counts every change: for example, two sleep jobs give true, false, true,
        // false, which is 4 changes and a count of 0.
        connect(worker(), &Worker::busy_state_changed, this, [this](bool busy) {
            busy_count += busy ? 1 : -1;
            ++busy_changes;
        });
    }
    TestWorker* worker() { return static_cast<TestWorker*>(thread.worker()); }

    // Queues the call so the slot runs later on the thread the worker lives in, not on the test
    // thread. The arguments are captured by value because the lambda outlives this call.
    template <class Slot, class... Args>
    void call(Slot slot, Args... args) {
        QMetaObject::invokeMethod(
            worker(), [w = worker(), slot, args...] { (w->*slot)(args...); }, Qt::QueuedConnection);
    }

    CommonUi ui;
    Journal journal;
    WorkerThread thread;
    int busy_count = 0;
    int busy_changes = 0;
};

}  // namespace

class WorkerTest : public QObject {
    Q_OBJECT
  private slots:
    // The 80 ms job is queued first and the 10 ms job second. If jobs overlapped, "second" would
    // end before "first", but the journal must show each job ending before the next starts.
    void calls_run_one_after_the_other_in_order() {
        Frame frame;
        frame.call(&TestWorker::sleep, QStringLiteral("first"), 80);
        frame.call(&TestWorker::sleep, QStringLiteral("second"), 10);
        QTRY_COMPARE(frame.journal.all().size(), std::size_t{4});
        const std::vector<QString> expected{"first start", "first end", "second start",
                                            "second end"};
        QCOMPARE(frame.journal.all(), expected);
        QTRY_COMPARE(frame.busy_changes, 4);
        QCOMPARE(frame.busy_count, 0);
    }

    void expected_failure_names_the_job() {
        Frame frame;
        QSignalSpy errors(frame.ui.info, &InfoUi::job_error);
        frame.call(&TestWorker::list_credentials);
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
                 QStringLiteral("ListCredentials - device disconnected"));
        QTRY_COMPARE(frame.busy_changes, 2);
        QCOMPARE(frame.busy_count, 0);
    }

    // After one unhandled failure, a new sleep job must still run, giving 2 journal entries. The
    // 20 ms wait shows no second report follows.
    void unhandled_failure_in_run_is_reported_once_and_frees_the_worker() {
        apptest::FailureRecorder failures;
        Frame frame;
        frame.call(&TestWorker::fail);
        QTRY_COMPARE(failures.count(), 1);
        QCOMPARE(failures.messages().at(0), QStringLiteral("the key answered nonsense"));
        QCOMPARE(failures.kinds().at(0), QStringLiteral("quillbox::ValueError"));
        QTRY_COMPARE(frame.busy_changes, 2);
        QCOMPARE(frame.busy_count, 0);
        // The worker takes the next call.
        frame.call(&TestWorker::sleep, QStringLiteral("next"), 1);
        QTRY_COMPARE(frame.journal.all().size(), std::size_t{2});
        QTest::qWait(20);
        QCOMPARE(failures.count(), 1);
    }

    // While the question waits, the next call still runs, giving "meanwhile start" and "meanwhile
    // end". busy_count stays at 1 until the answer arrives, and only then drops to 0.
    void job_waiting_for_an_answer_keeps_the_worker_busy() {
        Frame frame;
        QSignalSpy asked(frame.ui.prompt, &PromptUi::confirm);
        frame.call(&TestWorker::ask);
        QTRY_COMPARE(asked.count(), 1);
        // While the job waits, the view's next call runs, and the window stays busy.
        frame.call(&TestWorker::sleep, QStringLiteral("meanwhile"), 1);
        QTRY_COMPARE(frame.journal.all().size(), std::size_t{2});
        QTRY_COMPARE(frame.busy_count, 1);
        emit frame.ui.prompt->confirmed(true);
        QTRY_COMPARE(frame.busy_count, 0);
        QCOMPARE(frame.journal.all().back(), QStringLiteral("answered"));
    }

    // The second false answer after the job has finished must add no report, because cleanup
    // disconnected the job from the prompt.
    void failure_in_a_job_slot_is_reported_once_and_frees_the_worker() {
        apptest::FailureRecorder failures;
        Frame frame;
        QSignalSpy asked(frame.ui.prompt, &PromptUi::confirm);
        frame.call(&TestWorker::ask);
        QTRY_COMPARE(asked.count(), 1);
        QTRY_COMPARE(frame.busy_count, 1);
        emit frame.ui.prompt->confirmed(false);
        QTRY_COMPARE(failures.count(), 1);
        QCOMPARE(failures.messages().at(0), QStringLiteral("the answer broke the job"));
        QTRY_COMPARE(frame.busy_count, 0);
        // The finished job no longer listens.
        emit frame.ui.prompt->confirmed(false);
        QTest::qWait(30);
        QCOMPARE(failures.count(), 1);
    }

    void touch_prompt_stops_also_on_failure() {
        apptest::FailureRecorder failures;
        Frame frame;
        QSignalSpy started(frame.ui.touch, &TouchUi::start);
        QSignalSpy stopped(frame.ui.touch, &TouchUi::stop);
        frame.call(&TestWorker::touch);
        QTRY_COMPARE(stopped.count(), 1);
        QCOMPARE(started.count(), 1);
        QTRY_COMPARE(failures.count(), 1);
        QCOMPARE(failures.messages().at(0),
                 QStringLiteral("The user confirmation request timed out"));
    }

    // Only two busy changes show that parent and child together form one busy period, not two.
    void spawned_child_does_not_end_the_parent() {
        Frame frame;
        frame.call(&TestWorker::parent);
        QTRY_COMPARE(frame.busy_changes, 2);
        const std::vector<QString> expected{"child", "parent after child"};
        QCOMPARE(frame.journal.all(), expected);
        QCOMPARE(frame.busy_count, 0);
    }

    // request_stop followed by wait_stopped must return within a second while the job is inside
    // run(). This relies on PatientJob noticing stop_requested.
    void job_waiting_inside_run_gives_up_when_the_window_closes() {
        Frame frame;
        frame.call(&TestWorker::wait_patiently);
        QTRY_COMPARE(frame.journal.all().size(), std::size_t{1});
        QElapsedTimer clock;
        clock.start();
        frame.thread.request_stop();
        frame.thread.wait_stopped();
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(frame.journal.all().back(), QStringLiteral("gave up"));
    }

    // When the stop is requested, the journal holds only "long start". wait_stopped returning with
    // 2 entries shows that the thread let the running job finish before it ended.
    void thread_ends_after_the_running_job() {
        auto frame = std::make_unique<Frame>();
        frame->call(&TestWorker::sleep, QStringLiteral("long"), 150);
        QTRY_COMPARE(frame->journal.all().size(), std::size_t{1});
        frame->thread.request_stop();
        frame->thread.wait_stopped();
        QCOMPARE(frame->journal.all().size(), std::size_t{2});
        frame.reset();
    }
};

QUILLBOX_APP_TEST_MAIN(WorkerTest)
#include "worker_test.moc"
