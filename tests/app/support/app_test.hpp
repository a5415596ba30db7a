#pragma once
// What every widget test needs: the application object with its failure boundary, a log file,
// and a hook that records unhandled failures instead of opening dialogs.

#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>
#include <mutex>

#include "quillboxapp/application.hpp"
#include "quillboxapp/failure_hook.hpp"
#include "quillboxapp/logger.hpp"

namespace quillboxapp {
class GUI;
}

namespace apptest {

// Records every failure handed to the hook, from any thread.
class FailureRecorder {
  public:
    FailureRecorder();

    QStringList kinds() const;
    QStringList messages() const;
    int count() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    QStringList kinds_;
    QStringList messages_;
    quillboxapp::ExceptionHandler handler_;
};

// Whether every key in the window's column has had its identity read, and the overview shows it
// (no placeholder left).
bool identities_shown(const quillboxapp::GUI& gui);

// The test run's log file, and what it holds now.
QString& log_file();
QString log_text();

}  // namespace apptest

// A QtTest main that runs the tests under the application's own event dispatch and logging.
#define QUILLBOX_APP_TEST_MAIN(TestClass)         \
    int main(int argc, char** argv) {             \
        quillboxapp::Application app(argc, argv); \
        quillboxapp::InitLogging logging;         \
        apptest::log_file() = logging.log_file(); \
        TestClass test;                           \
        QTEST_SET_MAIN_SOURCE_PATH                \
        return QTest::qExec(&test, argc, argv);   \
    }
