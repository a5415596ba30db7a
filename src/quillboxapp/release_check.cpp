/*
 * Runs the newest-release look-up on a worker thread and relays the answer back.
 * ReleaseCheckThread creates the check, moves it onto its own QThread and turns request() into the
 * requested signal, so run executes on that thread. The check's two answer signals are connected
 * to the thread object's signals of the same names. The shared cancel flag is read by the HTTP
 * context during a request and is set first thing in the destructor.
 */
#include "quillboxapp/release_check.hpp"

#include "quillbox/logging.hpp"
#include "quillbox/updates/repository.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger log("quillboxapp.release_check");

}  // namespace

void ReleaseCheck::run(const QString& repository, int key) {
    using namespace quillbox::updates;
    try {
        HttpContext http;
        // The lambda holds its own copy of the shared pointer, so the flag stays alive for the
        // whole request.
        http.cancelled = [cancelled = cancelled_] { return cancelled->load(); };
        const Repository releases(REPOSITORY_OWNER, repository.toStdString(), std::move(http));
        // Any exception, whether from the network, the answer or the release lookup, ends in
        // failed. Each run emits exactly one of the two signals.
        const auto release = releases.get_latest_release();
        emit latest_found(key, QString::fromStdString(release.tag));
    } catch (const std::exception& failure) {
        log.warning("Cannot look up the newest release of {}: {}", repository.toStdString(),
                    failure.what());
        emit failed(key, QString::fromUtf8(failure.what()));
    }
}

ReleaseCheckThread::ReleaseCheckThread(const QString& name, QObject* parent)
    : QObject(parent), check_(new ReleaseCheck(cancelled_)) {
    thread_.setObjectName(name);
    // The check is moved before any request, so the connection below runs run on thread_ and not
    // on the caller's thread.
    check_->moveToThread(&thread_);
    // The check is freed by its own thread's event loop as that thread ends.
    connect(&thread_, &QThread::finished, check_, &QObject::deleteLater);
    connect(this, &ReleaseCheckThread::requested, check_, &ReleaseCheck::run);
    connect(check_, &ReleaseCheck::latest_found, this, &ReleaseCheckThread::latest_found);
    connect(check_, &ReleaseCheck::failed, this, &ReleaseCheckThread::failed);
}

ReleaseCheckThread::~ReleaseCheckThread() {
    // The flag is set before quit, so a request in flight gives up and the wait below is short.
    cancelled_->store(true);
    if (thread_.isRunning() || thread_.isFinished()) {
        // The thread deletes the check as it ends (finished -> deleteLater).
        thread_.quit();
        thread_.wait();
    } else {
        // A thread that never started never delivers finished, so the check is deleted here
        // directly.
        delete check_;
    }
}

void ReleaseCheckThread::request(const QString& repository, int key) {
    // The thread starts only with the first request. Later requests queue on the same thread
    // behind any request still in flight.
    if (!thread_.isRunning())
        thread_.start();
    emit requested(repository, key);
}

}  // namespace quillboxapp
