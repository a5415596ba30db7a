// The application's entry point.
#include <QPointer>
#include <QString>

#include <cstdio>
#include <iostream>
#include <memory>

#include "quillbox/bytes.hpp"
#include "quillbox/logging.hpp"
#include "quillboxapp/application.hpp"
#include "quillboxapp/command_line.hpp"
#include "quillboxapp/failure_hook.hpp"
#include "quillboxapp/gui.hpp"
#include "quillboxapp/logger.hpp"
#include "quillboxapp/start_up.hpp"

namespace {

int run(quillboxapp::Application& app, const quillboxapp::InitLogging& logging) {
    quillboxapp::log_environment();
    // The window deletes itself when it closes, which ends the event loop.
    QPointer<quillboxapp::GUI> window = new quillboxapp::GUI(app, logging.log_file());
    int status = 0;
    {
        quillboxapp::ExceptionHandler hook(
            [window](const QString& kind, const QString& failure, const QString& trace) {
                if (window)
                    emit window->trigger_handle_exception(kind, failure, trace);
            });
        status = QApplication::exec();
    }
    delete window.data();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the application object, which wants a display.
    if (auto status = quillboxapp::answer_command_line(argc, argv, std::cout))
        return *status;
    quillboxapp::Application app(argc, argv);
    std::unique_ptr<quillboxapp::InitLogging> logging;
    try {
        logging = quillboxapp::start_up();
    } catch (const std::exception& e) {
        // Either there is no log file (its failure) or the failure is in it already.
        std::fprintf(stderr, "quillbox-app: %s\n", quillbox::escape_controls(e.what()).c_str());
        return 1;
    }
    try {
        return run(app, *logging);
    } catch (...) {
        quillbox::logging::Logger("quillboxapp")
            .log(quillbox::logging::Level::Critical, "cannot start the application",
                 std::current_exception());
        return 1;
    }
}
