#include "cli/progress_bar.hpp"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

namespace quillbox::cli {

namespace {

constexpr std::size_t WIDEST_BAR = 30;
// The byte counts give way before the bar gets narrower than this; the bar before it gets
// narrower than the second.
constexpr std::size_t NARROWEST_BAR_WITH_AMOUNTS = 10;
constexpr std::size_t NARROWEST_BAR = 5;

}  // namespace

ProgressBar::ProgressBar(std::ostream& stream, std::string label, Unit unit,
                         std::optional<std::size_t> columns)
    : stream_(stream), label_(std::move(label)), unit_(unit), columns_(columns) {}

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

std::string ProgressBar::line(std::size_t columns) const {
    const std::string prefix = label_.empty() ? "" : label_ + " ";
    const double mib = 1024.0 * 1024.0;
    std::string candidate;
    if (total_ == 0) {
        if (unit_ == Unit::Bytes)
            candidate = fmt::format("{}{:.1f} MiB", prefix, static_cast<double>(done_) / mib);
        else
            candidate = label_;
        return candidate.substr(0, columns);
    }
    const std::uint64_t done = std::min(done_, total_);
    const std::string percent = fmt::format("{:3}%", 100 * done / total_);
    const std::string amounts =
        unit_ == Unit::Bytes ? fmt::format("  {:.1f}/{:.1f} MiB", static_cast<double>(done_) / mib,
                                           static_cast<double>(total_) / mib)
                             : "";
    const auto with_bar = [&](std::size_t width, const std::string& tail) {
        const auto filled = static_cast<std::size_t>(width * done / total_);
        return fmt::format("{}[{}{}] {}{}", prefix, std::string(filled, '#'),
                           std::string(width - filled, '.'), percent, tail);
    };
    // What the line holds besides the bar: the brackets and the blank before the percentage.
    const std::size_t frame = prefix.size() + 3 + percent.size();
    for (const std::string& tail : {amounts, std::string()}) {
        const std::size_t narrowest = tail.empty() ? NARROWEST_BAR : NARROWEST_BAR_WITH_AMOUNTS;
        if (frame + tail.size() + narrowest > columns)
            continue;
        return with_bar(std::min(WIDEST_BAR, columns - frame - tail.size()), tail);
    }
    return (prefix + percent).substr(0, columns);
}

void ProgressBar::draw() {
    // The last column stays empty: a terminal may move to the next line once it is written.
    const std::size_t columns = columns_.value_or(terminal_columns(stream_).value_or(PIPED_WIDTH));
    const std::size_t usable = columns > 1 ? columns - 1 : 1;
    const std::string text = line(usable);
    // Blanks over what is left of a longer line before, never past the usable width.
    const std::size_t covered = std::min(last_length_, usable);
    const std::size_t padding = covered > text.size() ? covered - text.size() : 0;
    stream_ << "\r" << text << std::string(padding, ' ') << std::flush;
    last_length_ = text.size();
}

bool progress_wanted(const Context& context) {
    return is_terminal_error_stream(context.err) && terminal_can_redraw() && !context.json &&
           !context.quiet;
}

}  // namespace quillbox::cli
