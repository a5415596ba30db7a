/*
 * Keeps one process-wide failure hook behind a mutex. ExceptionHandler swaps its hook in and
 * restores the one it replaced when it is destroyed. report_unhandled copies whichever hook is
 * current under the lock, then calls it outside the lock. Without a hook, the failure is only
 * logged together with the name of the boundary that caught it.
 */
#include "quillboxapp/failure_hook.hpp"

#include <mutex>

#include "quillbox/logging.hpp"

namespace quillboxapp {

namespace {

std::mutex hook_mutex;
FailureHook installed_hook;

const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.failure_hook");
    return logger;
}

QString message_of(const std::exception_ptr& failure) {
    try {
        // Rethrowing is the only way to reach an exception_ptr's message; exceptions not derived
        // from std::exception get a fixed text.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

}  // namespace

ExceptionHandler::ExceptionHandler(FailureHook hook) {
    std::lock_guard lock(hook_mutex);
    previous_ = std::exchange(installed_hook, std::move(hook));
}

ExceptionHandler::~ExceptionHandler() {
    std::lock_guard lock(hook_mutex);
    installed_hook = std::move(previous_);
}

void report_unhandled(const std::exception_ptr& failure, std::string_view where) noexcept {
    try {
        FailureHook hook;
        {
            std::lock_guard lock(hook_mutex);
            // Copied so that the hook runs without the lock and may itself install or remove a
            // handler without deadlocking.
            hook = installed_hook;
        }
        if (!hook) {
            log().log(quillbox::logging::Level::Error,
                      "Unhandled exception (caught in " + std::string(where) + ")", failure);
            return;
        }
        const QString kind = QString::fromStdString(quillbox::logging::failure_kind(failure));
        const QString trace =
            QString::fromStdString(quillbox::logging::format_failure(failure)) +
            QStringLiteral("\n  caught in %1").arg(QString::fromUtf8(where.data(), where.size()));
        hook(kind, message_of(failure), trace);
    } catch (...) {
        // Reporting must not become a second failure at a boundary that cannot take one.
        std::fputs("quillbox-app: a failure could not be reported\n", stderr);
    }
}

}  // namespace quillboxapp
