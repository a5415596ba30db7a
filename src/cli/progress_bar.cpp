#include "cli/progress_bar.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

namespace quillbox::cli {

ProgressBar::ProgressBar(std::ostream& stream, std::string label, Unit unit)
    : stream_(stream), label_(std::move(label)), unit_(unit) {}

ProgressBar::~ProgressBar() {
    if (!drawn_)
        return;
    draw();
    stream_ << "\n" << std::flush;
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
    done_ = done;
    total_ = total;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    drawn_ = true;
    draw();
}

void ProgressBar::draw() {
    const std::string prefix = label_.empty() ? "\r" : "\r" + label_ + " ";
    const double mib = 1024.0 * 1024.0;
    if (total_ == 0) {
        if (unit_ == Unit::Bytes)
            stream_ << fmt::format("{}{:.1f} MiB", prefix, static_cast<double>(done_) / mib)
                    << std::flush;
        return;
    }
    constexpr std::uint64_t width = 30;
    const std::uint64_t done = std::min(done_, total_);
    const std::uint64_t filled = width * done / total_;
    std::string line = fmt::format("{}[{}{}] {:3}%", prefix, std::string(filled, '#'),
                                   std::string(width - filled, '.'), 100 * done / total_);
    if (unit_ == Unit::Bytes)
        line += fmt::format("  {:.1f}/{:.1f} MiB", static_cast<double>(done_) / mib,
                            static_cast<double>(total_) / mib);
    stream_ << line << std::flush;
}

bool is_terminal_error_stream(const std::ostream& stream) {
    return &stream == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

}  // namespace quillbox::cli
