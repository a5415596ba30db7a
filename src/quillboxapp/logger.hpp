#pragma once
// The run's log: the log file, the environment report written at start, and saving a copy.

#include <QString>

#include <memory>

#include "quillbox/logging.hpp"

class QWidget;

namespace quillboxapp {

// Creates the run's log file in the temporary directory and writes every record to it (and to
// standard output when QBAPP_LOG is present) until the scope ends; then logging is shut down.
class InitLogging {
  public:
    InitLogging();
    QString log_file() const;

  private:
    quillbox::logging::LoggingScope scope_;
};

// Writes the environment report: time, operating system, runtime and component versions.
void log_environment();

// Asks the user where to save a copy of the log and copies it there; nothing when cancelled.
void save_log(const QString& log_file, QWidget* parent);

// Copies the log, flushed first, to `destination`, replacing a file there. Throws IoError.
void copy_log(const QString& log_file, const QString& destination);

}  // namespace quillboxapp
