/*
 * Sends the library's log records into a temporary file while the object lives, so tests can
 * search what was logged. The constructor adds the file as a stream sink with the given threshold.
 * The destructor resets the threshold to Debug, removes the stream sinks and closes the file.
 */
#pragma once
// Collects every log record written while it lives.

#include <cstdio>
#include <string>

#include "quillbox/logging.hpp"

namespace fake {

class LogCapture {
  public:
    explicit LogCapture(quillbox::logging::Level threshold = quillbox::logging::Level::Debug)
        : file_(std::tmpfile()) {
        quillbox::logging::add_stream_sink(file_);
        quillbox::logging::set_threshold(threshold);
    }
    ~LogCapture() {
        quillbox::logging::set_threshold(quillbox::logging::Level::Debug);
        quillbox::logging::remove_stream_sinks();
        std::fclose(file_);
    }
    // Copying is deleted because two copies would each close the same file.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[1024];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_))
            out.append(buffer, n);
        return out;
    }

    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

  private:
    std::FILE* file_;
};

}  // namespace fake
