/*
 * Wraps Qt's event delivery so that an exception escaping a slot or event handler is caught here.
 * If the receiver is a job, the job ends itself with the failure; any other receiver's failure
 * goes to the general report. Both are given a short text naming the handler's kind, its class and
 * its object name.
 */
#include "quillboxapp/application.hpp"

#include <string>

#include "quillboxapp/failure_hook.hpp"
#include "quillboxapp/worker.hpp"

namespace quillboxapp {

namespace {

// For example, a queued slot call to a receiver of class Job named "flash" gives "slot of Job
// 'flash'"; a null receiver gives only "event handler" or "slot".
std::string describe(const QObject* receiver, const QEvent* event) {
    std::string where = "event handler";
    // Queued slot invocations reach the receiver as MetaCall events, which is how a slot is told
    // apart from an ordinary handler.
    if (event != nullptr && event->type() == QEvent::MetaCall)
        where = "slot";
    if (receiver != nullptr) {
        where += " of ";
        where += receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty())
            where += " '" + receiver->objectName().toStdString() + "'";
    }
    return where;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (auto* job = qobject_cast<Job*>(receiver)) {
            job->end_after_failure(std::current_exception(), describe(receiver, event));
        } else {
            report_unhandled(std::current_exception(), describe(receiver, event));
        }
        // False reports the event as unhandled, and the event loop goes on instead of unwinding.
        return false;
    }
}

}  // namespace quillboxapp
