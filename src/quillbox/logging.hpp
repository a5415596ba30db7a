#pragma once
// Named loggers writing one line per record to the run's log file and, on request, to stdout.
//
// Line layout: milliseconds since logging started (left-aligned, at least 8 characters), the level
// (right-aligned, at least 6), the logger's name (right-aligned, at least 10) and the message,
// separated by single blanks; a record that carries a failure is followed by the failure's trace.
// Records from many threads never interleave, and every record keeps to its line: control
// characters in messages and failure texts are escaped. PINs, secrets, passwords and codes never go
// here.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quillbox::logging {

enum class Level : int {
    Traffic = 5,  // protocol traffic, below the default threshold
    Debug = 10,
    Info = 20,
    Warning = 30,
    Error = 40,
    Critical = 50,
};

std::string_view level_name(Level level);

// The lines that describe a failure: its type and message, then every nested failure.
std::string format_failure(const std::exception_ptr& failure);

// The type name of the exception held (demangled), or "unknown" for non-standard throws.
std::string failure_kind(const std::exception_ptr& failure);

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }

    // A logger below this one: "quillbox.cantrel" + "/dev/hidraw3".
    Logger child(std::string_view suffix) const { return Logger(name_ + "." + std::string(suffix)); }

    bool enabled(Level level) const noexcept;

    void log(Level level, std::string_view message) const;
    void log(Level level, std::string_view message, const std::exception_ptr& failure) const;

    template <class... Args>
    void traffic(fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(Level::Traffic)) log(Level::Traffic, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Debug, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Warning, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Error, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void critical(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::Critical, fmt::format(format, std::forward<Args>(args)...));
    }

private:
    std::string name_;
};

// Records below this level are dropped; the default is Debug.
void set_threshold(Level level);

// Writes records to an already open stream (stdout, stderr) until remove_stream_sinks().
void add_stream_sink(std::FILE* stream);
void remove_stream_sinks();

// Flushes every writer; used before the log file is copied.
void flush();

// Formats one record exactly as it is written (without the trailing newline), control characters
// of the name and the message escaped (escape_controls).
std::string format_line(std::chrono::milliseconds since_start, Level level, std::string_view logger,
                        std::string_view message);

// The run's logging: creates a new log file "quillbox-app2.<random>.log" in `directory`,
// exclusively and readable by the owner only, and writes every record to it; with `console`
// records also go to stdout. Ends logging (flushed, closed) when the scope ends.
class LoggingScope {
public:
    explicit LoggingScope(bool console,
                          const std::filesystem::path& directory = std::filesystem::temp_directory_path());
    ~LoggingScope();
    LoggingScope(const LoggingScope&) = delete;
    LoggingScope& operator=(const LoggingScope&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // Whether the console copy is asked for: the variable QBAPP_LOG is present, whatever its value.
    static bool console_requested();

private:
    std::filesystem::path path_;
};

}  // namespace quillbox::logging
