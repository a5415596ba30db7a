#pragma once
// A one-line progress bar on a stream (the error stream of a terminal), redrawn at most ten
// times a second and once more when it goes, so that it ends on the last count.
//
//     [##########....................]  33%  1.2/3.6 MiB       (bytes)
//     Finalization [###############...............]  50%      (a share of 100)

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace quillbox::cli {

class ProgressBar {
  public:
    enum class Unit { Bytes, Percent };

    explicit ProgressBar(std::ostream& stream, std::string label = {}, Unit unit = Unit::Bytes);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::uint64_t done, std::uint64_t total);

  private:
    void draw();

    std::ostream& stream_;
    std::string label_;
    Unit unit_;
    bool drawn_ = false;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// Whether `stream` is the process's error stream and that is a terminal.
bool is_terminal_error_stream(const std::ostream& stream);

}  // namespace quillbox::cli
