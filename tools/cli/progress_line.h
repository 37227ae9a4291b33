#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::cli {

struct ProgressState {
  std::string_view label;  // the input being decoded
  std::uint64_t frames_done = 0;
  double seconds = 0.0;            // since that input started
  std::optional<double> fraction;  // 0..1 where the stream's length is known
  std::size_t inputs_finished = 0;
  std::size_t inputs_total = 1;
};

// "clip.mp4: 1200 frames, 480.0 fps, 40%, 4 s left"; with several inputs led by
// "[finished/total] ". The percentage and the time left appear where the length is known.
std::string format_progress(const ProgressState& state);

// The line left behind when an input is done: "clip.mkv: 2870 frames, 12 scenes, 11 cuts,
// 520 fps". Every scene but the first starts at a cut; the first starts at frame 0.
std::string format_summary(std::string_view input, std::uint64_t frames, std::uint64_t scenes,
                           std::uint64_t cuts, double seconds);

// The one status line on standard error, redrawn in place. All writes to standard error go
// through here while it is shown, so an error line never lands in the middle of it. Safe to
// call from several runs at once. Lines are shown through printable_text (terminal.h): a file
// name's newline or escape sequence can neither split a line nor drive the terminal.
class ProgressLine {
 public:
  ProgressLine(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }

  // Redraws the line, at most every tenth of a second.
  void update(const ProgressState& state);

  // Removes the line and writes `line` (newline added) in its place.
  void write_message(std::string_view line);

  // The same for text whose parts were made printable already (a usage error's two lines).
  void write_printable(std::string_view text);

  // Removes the line; the next update draws it anew.
  void clear();

 private:
  void erase_locked();

  std::FILE* stream_;
  bool enabled_;
  std::mutex mutex_;
  std::size_t shown_width_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
};

}  // namespace tarnvel::cli
