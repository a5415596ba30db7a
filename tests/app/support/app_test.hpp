#pragma once
// What every widget test needs: the application object with its failure boundary, a log file,
// and a hook that records unhandled failures instead of opening dialogs.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

#include "quillbox/settings.hpp"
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

// Points the release lookups at a closed port of this machine while it lives, so that a window
// that looks for the newest firmware by itself never reaches the network in a test.
class OfflineReleases {
  public:
    OfflineReleases();

  private:
    std::unique_ptr<quillbox::ScopedSettings> scope_;
};

// The test run's log file, and what it holds now.
QString& log_file();
QString log_text();

}  // namespace apptest

// A QtTest main that runs the tests under the application's own event dispatch and logging. The
// window keeps its state in a folder of the test program's own, never in the user's.
#define QUILLBOX_APP_TEST_MAIN(TestClass)                                                     \
    int main(int argc, char** argv) {                                                         \
        quillboxapp::Application app(argc, argv);                                             \
        quillboxapp::InitLogging logging;                                                     \
        apptest::log_file() = logging.log_file();                                             \
        QTemporaryDir user_settings;                                                          \
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, user_settings.path()); \
        apptest::OfflineReleases offline;                                                     \
        TestClass test;                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                            \
        return QTest::qExec(&test, argc, argv);                                               \
    }
