#pragma once
// A one-line progress bar on a stream (the error stream of a terminal), redrawn at most ten
// times a second and once more when it goes, so that it ends on the last count. It fits the
// terminal's width at every redraw, so that a narrow terminal never wraps it onto a second line:
// the byte counts go first, then the bar shrinks, and at last only the percentage is left.
//
//     Download [##########....................]  33%  1.2/3.6 MiB
//     Finalization [###############...............]  50%      (a share of 100)

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/command.hpp"
#include "cli/terminal_size.hpp"

namespace quillbox::cli {

class ProgressBar {
  public:
    enum class Unit { Bytes, Percent };

    explicit ProgressBar(std::ostream& stream, std::string label = {}, Unit unit = Unit::Bytes,
                         std::optional<std::size_t> columns = std::nullopt);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::uint64_t done, std::uint64_t total);

    // The line for `done` of `total` in at most `columns` characters (without the carriage
    // return that puts it over the last one).
    std::string line(std::size_t columns) const;

  private:
    void draw();

    std::ostream& stream_;
    std::string label_;
    Unit unit_;
    std::optional<std::size_t> columns_;  // fixed width (tests); the terminal's otherwise
    bool drawn_ = false;
    std::size_t last_length_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// The label of every download's progress bar.
inline constexpr const char* DOWNLOAD_LABEL = "Download";

// Whether progress bars belong on the context's error stream: a terminal that can redraw a line
// (not TERM=dumb), and neither --json nor -q.
bool progress_wanted(const Context& context);

}  // namespace quillbox::cli
