/*
 * Sets up the run's log through a LoggingScope, writes the environment report at start, and copies
 * the log file on request. The report gives local time to the microsecond, the uname fields and
 * component versions, with "n/a" for any that are missing. copy_log flushes the logger before
 * copying, so the copy holds every record written so far.
 */
#include "quillboxapp/logger.hpp"

#include <sys/utsname.h>

#include <QFile>
#include <QFileDialog>
#include <QtGlobal>

#include <openssl/crypto.h>

#include <chrono>
#include <ctime>

#include "quillbox/errors.hpp"
#include "quillboxapp/app_info.hpp"

namespace quillboxapp {

namespace {

const quillbox::logging::Logger& log() {
    static const quillbox::logging::Logger logger("quillboxapp.logger");
    return logger;
}

// The seconds come from to_time_t and the microseconds from the remainder of the epoch count. For
// example, 42 µs past a second is printed as "…13:05:09.000042" by {:06}.
std::string local_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The 19 characters of "%Y-%m-%d %H:%M:%S" plus the terminator fit in 32 bytes.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{}.{:06}", text, micros);
}

// A failing uname() gives "n/a"; on success the five fields are joined with spaces.
std::string os_identification() {
    utsname name{};
    if (::uname(&name) != 0)
        return "n/a";
    return fmt::format("{} {} {} {} {}", name.sysname, name.nodename, name.release, name.version,
                       name.machine);
}

// A null pointer or an empty string gives "n/a".
std::string or_na(const char* version) {
    return version != nullptr && *version != '\0' ? version : "n/a";
}

}  // namespace

// The scope lives as long as this object, and console_requested() decides whether records also go
// to standard output.
InitLogging::InitLogging() : scope_(quillbox::logging::LoggingScope::console_requested()) {}

QString InitLogging::log_file() const {
    return QString::fromStdString(scope_.path().string());
}

void log_environment() {
    log().info("Timestamp: {}", local_timestamp());
    log().info("OS: {}", os_identification());
    log().info("Runtime: Qt {} (built with Qt {}), C++ {}", qVersion(), QT_VERSION_STR,
               __VERSION__);
    log().info("quillboxapp version: {}", application_version().toStdString());
    log().info("quillbox version: {}", or_na(QUILLBOX_VERSION));
    log().info("OpenSSL version: {}", or_na(OpenSSL_version(OPENSSL_VERSION)));
    log().info("OpenSSL ECDSA version: {}", or_na(OpenSSL_version(OPENSSL_VERSION)));
#ifdef QUILLBOX_FIDO2_VERSION
    log().info("libfido2 version: {}", or_na(QUILLBOX_FIDO2_VERSION));
#else
    log().info("libfido2 version: n/a");
#endif
}

void copy_log(const QString& log_file, const QString& destination) {
    quillbox::logging::flush();
    // QFile::copy() does not overwrite an existing file, so a file already there is removed first.
    // A failure at either step throws IoError naming the destination.
    if (QFile::exists(destination) && !QFile::remove(destination))
        throw quillbox::IoError("Cannot replace " + destination.toStdString());
    if (!QFile::copy(log_file, destination))
        throw quillbox::IoError("Cannot copy the log file to " + destination.toStdString());
}

void save_log(const QString& log_file, QWidget* parent) {
    const QString destination =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Save Log File"));
    // An empty name means the dialog was cancelled.
    if (destination.isEmpty())
        return;
    copy_log(log_file, destination);
}

}  // namespace quillboxapp
