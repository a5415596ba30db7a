/*
 * Runs the steps that come before the window: it turns core dumps off, starts logging and then
 * sets the desktop file name from the settings.
 */
#include "quillboxapp/start_up.hpp"

#include <QApplication>
#include <QString>

#include "quillbox/logging.hpp"
#include "quillbox/process_guard.hpp"
#include "quillbox/settings.hpp"

namespace quillboxapp {

std::unique_ptr<InitLogging> start_up() {
    quillbox::disable_core_dumps();
    auto logging = std::make_unique<InitLogging>();
    try {
        QApplication::setDesktopFileName(
            QString::fromStdString(quillbox::settings().desktop_file_name));
    } catch (...) {
        quillbox::logging::Logger("quillboxapp")
            .log(quillbox::logging::Level::Critical, "cannot read the settings",
                 std::current_exception());
        // Once the failure is logged it is rethrown, so the caller still sees it and the unwinding
        // frees the logging object.
        throw;
    }
    return logging;
}

}  // namespace quillboxapp
