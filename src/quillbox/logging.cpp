/*
 * Runs the process-wide logging. One LogState holds the sinks, the start time and the threshold.
 * Logger::log checks the threshold, formats the line with the elapsed time, appends any failure
 * trace and writes it to every sink under the mutex. LoggingScope creates the private log file,
 * resets the start time and adds the sinks. Its destructor flushes every sink, closes the owned
 * ones and drops them all.
 */
#include "quillbox/logging.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <typeinfo>
#include <vector>

#include "quillbox/bytes.hpp"
#include "quillbox/errors.hpp"

namespace quillbox::logging {

namespace {

using Clock = std::chrono::steady_clock;

struct Sink {
    std::FILE* stream;
    // Owned sinks are closed by ~LoggingScope; borrowed ones (stdout, add_stream_sink) are only
    // flushed.
    bool owned;  // closed by us when logging ends
};

// The writers and the start time, shared by every logger. One mutex keeps lines whole.
struct LogState {
    std::mutex mutex;
    std::vector<Sink> sinks;
    Clock::time_point start = Clock::now();
    // Atomic, so enabled() reads it without the mutex; the default Debug (10) drops Traffic (5)
    // records.
    std::atomic<int> threshold{static_cast<int>(Level::Debug)};
};

LogState& state() {
    static LogState instance;
    return instance;
}

// __cxa_demangle allocates with malloc, hence std::free. When demangling fails (status nonzero)
// the mangled text is kept. "std::_Nested_exception<quillbox::IoError>" becomes
// "quillbox::IoError".
std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string text = status == 0 && name ? std::string(name.get()) : std::string(mangled);
    // std::throw_with_nested wraps the thrown type; report the type that was thrown.
    constexpr std::string_view wrapper = "std::_Nested_exception<";
    if (text.starts_with(wrapper) && text.ends_with('>'))
        text = text.substr(wrapper.size(), text.size() - wrapper.size() - 1);
    return text;
}

// Rethrows to recover the dynamic type, then recurses into each nested failure with a separator
// line. A non-standard throw adds "unknown failure" and stops the chain.
void describe(const std::exception_ptr& failure, std::string& out, int depth) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        if (depth > 0) out += "\nThe above failure was caused by:\n";
        out += fmt::format("  {}: {}", demangle(typeid(e).name()), escape_controls(e.what()));
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        out += "  unknown failure";
    }
}

std::string random_part() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device device;
    // sizeof(alphabet) - 2 is the index of the last character, leaving out the terminating NUL.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(alphabet[pick(device)]);
    return out;
}

void write_record(Level level, std::string_view name, std::string_view message,
                  const std::string* trace) {
    auto& s = state();
    // Measured from s.start, which LoggingScope resets when it begins.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start);
    std::string line = format_line(elapsed, level, name, message);
    line.push_back('\n');
    if (trace != nullptr) {
        line += *trace;
        line.push_back('\n');
    }
    // The line is built before the lock is taken; only the writes are serialised, so concurrent
    // records stay whole. Each sink is flushed after every record.
    std::lock_guard lock(s.mutex);
    for (auto& sink : s.sinks) {
        std::fwrite(line.data(), 1, line.size(), sink.stream);
        std::fflush(sink.stream);
    }
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Traffic: return "TRAFFIC";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
        case Level::Critical: return "CRITICAL";
    }
    // Reached only for a value outside the enumerators.
    return "LEVEL";
}

std::string format_failure(const std::exception_ptr& failure) {
    std::string out = "Traceback:\n";
    describe(failure, out, 0);
    return out;
}

std::string failure_kind(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name());
    } catch (...) {
        return "unknown";
    }
}

std::string format_line(std::chrono::milliseconds since_start, Level level, std::string_view logger,
                        std::string_view message) {
    // Messages and names carry text from keys and files: a line feed or a terminal control
    // sequence in them must not forge a record or reach a terminal that shows the log.
    return fmt::format("{:<8} {:>6} {:>10} {}", since_start.count(), level_name(level),
                       escape_controls(logger), escape_controls(message));
}

// Compares numeric values: Warning (30) passes a threshold of Debug (10), while Traffic (5) does
// not.
bool Logger::enabled(Level level) const noexcept {
    return static_cast<int>(level) >= state().threshold.load(std::memory_order_relaxed);
}

void Logger::log(Level level, std::string_view message) const {
    if (enabled(level)) write_record(level, name_, message, nullptr);
}

void Logger::log(Level level, std::string_view message, const std::exception_ptr& failure) const {
    if (!enabled(level)) return;
    // A null failure is logged as a plain record without a trace.
    if (!failure) {
        write_record(level, name_, message, nullptr);
        return;
    }
    std::string trace = format_failure(failure);
    write_record(level, name_, message, &trace);
}

void set_threshold(Level level) { state().threshold = static_cast<int>(level); }

void add_stream_sink(std::FILE* stream) {
    std::lock_guard lock(state().mutex);
    state().sinks.push_back({stream, false});
}

void remove_stream_sinks() {
    std::lock_guard lock(state().mutex);
    // Removes every borrowed sink, including the stdout copy that LoggingScope adds for the
    // console. The log file stays.
    std::erase_if(state().sinks, [](const Sink& sink) { return !sink.owned; });
}

void flush() {
    std::lock_guard lock(state().mutex);
    for (auto& sink : state().sinks) std::fflush(sink.stream);
}

bool LoggingScope::console_requested() { return std::getenv("QBAPP_LOG") != nullptr; }

LoggingScope::LoggingScope(bool console, const std::filesystem::path& directory) {
    // O_EXCL with a fresh name: nobody can have placed a file or a link there before us, and
    // mode 0600 keeps the log private. The handle stays open for the whole run.
    int fd = -1;
    // Up to 100 random names are tried. Only a name collision (EEXIST) leads to another try; any
    // other error stops at once and is thrown with its errno.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        path_ = directory / ("quillbox-app2." + random_part() + ".log");
        fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw IoError("Cannot create the log file in " + directory.string(), errno);
    std::FILE* stream = ::fdopen(fd, "a");
    if (stream == nullptr) {
        // errno is saved first because close() may change it. The descriptor is closed so it does
        // not stay open.
        int error = errno;
        ::close(fd);
        throw IoError("Cannot open the log file " + path_.string(), error);
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.start = Clock::now();
    s.sinks.push_back({stream, true});
    if (console) s.sinks.push_back({stdout, false});
}

// All sinks are dropped, borrowed ones too, so records logged after the scope ends are written
// nowhere.
LoggingScope::~LoggingScope() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& sink : s.sinks) {
        std::fflush(sink.stream);
        if (sink.owned) std::fclose(sink.stream);
    }
    s.sinks.clear();
}

}  // namespace quillbox::logging
