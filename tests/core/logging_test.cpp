/*
 * Checks how log records are laid out and where they go. format_line turns one record into a
 * single padded line and escapes any control characters. LoggingScope opens a new log file for
 * each run in a given folder and can also copy records to standard output. Logger records made
 * while a scope is alive end up in that scope's file. The file tests close the scope before
 * reading the file, so every record has been written when it is checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "quillbox/errors.hpp"
#include "quillbox/logging.hpp"
#include "temp_folder.hpp"

using namespace quillbox;
using namespace quillbox::logging;

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each case fixes the time, level and logger and checks the exact spacing. The long logger name
// and the nine-digit time show that a value wider than its column is printed whole, not cut.
TEST(LogLine, Layout) {
    struct Case {
        long ms;
        Level level;
        const char* logger;
        const char* expected;
    };
    const Case cases[] = {
        {5, Level::Info, "gui", "5          INFO        gui hello"},
        {123456789, Level::Debug, "quillbox", "123456789  DEBUG   quillbox hello"},
        {0, Level::Warning, "quillbox.cantrel./dev/hidraw0",
         "0        WARNING quillbox.cantrel./dev/hidraw0 hello"},
        {42, Level::Critical, "x", "42       CRITICAL          x hello"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_line(std::chrono::milliseconds(c.ms), c.level, c.logger, "hello"),
                  c.expected);
}

TEST(LogLine, ControlCharactersCannotForgeRecordsOrReachTheTerminal) {
    // The message tries to start a second, made-up record after a newline, and both the logger
    // name and the message carry terminal escapes. All of them must come out as visible escapes on
    // one line.
    const std::string line =
        format_line(std::chrono::milliseconds(7), Level::Info, "key\x1b[2J",
                    "product Fake\n7        ERROR    forged \x1b]0;x\x07\xc2\x9b");
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
    EXPECT_NE(line.find("product Fake\\n7        ERROR    forged \\x1b]0;x\\x07\\u009b"),
              std::string::npos)
        << line;
}

TEST(LoggingScope, CreatesAPrivateFileAndWritesWholeLines) {
    test_support::TempFolder dir;
    std::filesystem::path path;
    {
        // false means no console copy. The file goes into dir, and its name has a varying
        // eight-character part, so separate runs never share a file.
        LoggingScope scope(false, dir.path());
        path = scope.path();
        EXPECT_TRUE(std::regex_match(path.filename().string(),
                                     std::regex(R"(quillbox-app2\.[a-z0-9_]{8}\.log)")));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Only the owner may read or write the log, since it can hold what a key reports.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        Logger log("test");
        // Four threads write 200 long records each at the same time. Below, every one of the 800
        // lines must match the record pattern as a whole, so no two records may interleave within
        // a line.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i)
                    log.info("thread {} record {} {}", t, i, std::string(100, 'x'));
            });
        for (auto& thread : threads)
            thread.join();

        // An IoError nested inside a ValueError. The log must show both levels under a Traceback
        // heading, and the newline in the inner message must be escaped.
        try {
            try {
                throw IoError("device vanished\nforged line", 5);
            } catch (...) {
                std::throw_with_nested(ValueError("listing failed"));
            }
        } catch (...) {
            log.log(Level::Error, "Unhandled exception", std::current_exception());
        }
        // Traffic sits below the file's threshold, so this text must not appear in the file.
        log.traffic("below the threshold");
    }
    auto text = read_file(path);
    std::istringstream lines(text);
    std::string line;
    int records = 0;
    const std::regex record(R"(\d+ +  INFO       test thread \d record \d+ x{100})");
    while (std::getline(lines, line))
        if (line.find("record") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, record)) << line;
            ++records;
        }
    // 4 threads × 200 records each.
    EXPECT_EQ(records, 800);
    EXPECT_NE(text.find(" ERROR       test Unhandled exception\nTraceback:\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("quillbox::ValueError: listing failed"), std::string::npos);
    EXPECT_NE(text.find("quillbox::IoError: device vanished\\nforged line"), std::string::npos);
    EXPECT_EQ(text.find("below the threshold"), std::string::npos);
}

// Two scopes in the same folder each get their own file, and the second scope does not remove the
// first one's file.
TEST(LoggingScope, TwoRunsLeaveTwoFiles) {
    test_support::TempFolder dir;
    std::filesystem::path first, second;
    {
        LoggingScope scope(false, dir.path());
        first = scope.path();
    }
    {
        LoggingScope scope(false, dir.path());
        second = scope.path();
    }
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
}

// The variable only has to exist: an empty value still turns the console copy on. The test unsets
// it again so later tests start from the same state.
TEST(LoggingScope, ConsoleSwitchIsPresenceOnly) {
    ::unsetenv("QBAPP_LOG");
    EXPECT_FALSE(LoggingScope::console_requested());
    ::setenv("QBAPP_LOG", "", 1);
    EXPECT_TRUE(LoggingScope::console_requested());
    ::unsetenv("QBAPP_LOG");
}

TEST(LoggingScope, ConsoleCopyGoesToStdout) {
    test_support::TempFolder dir;
    testing::internal::CaptureStdout();
    {
        // true asks for the console copy. Standard output is captured around the whole scope so
        // the printed record can be searched.
        LoggingScope scope(true, dir.path());
        Logger("console").info("to both");
    }
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("   console to both"), std::string::npos) << out;
}

}  // namespace
