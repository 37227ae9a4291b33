/*
 * Keeps one status line on a stream, redrawing it in place with a carriage return and wiping it
 * before a message is printed. The mutex guards the stream output together with the remembered
 * width and draw time, so updates and messages from several threads do not interleave.
 */
#include "tarnvel/progress_line.h"

#include <algorithm>
#include <cmath>

namespace tarnvel::cli {

namespace {
constexpr std::chrono::milliseconds kRedrawInterval{100};
}  // namespace

std::string format_progress(const ProgressState& state) {
  std::string text;
  if (state.inputs_total > 1) {
    text += '[';
    text += std::to_string(state.inputs_finished);
    text += '/';
    text += std::to_string(state.inputs_total);
    text += "] ";
  }
  const double fps =
      state.seconds > 0.0 ? static_cast<double>(state.frames_done) / state.seconds : 0.0;
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ": %llu frames, %.1f fps",
                static_cast<unsigned long long>(state.frames_done), fps);
  text += state.label;
  text += numbers;
  // NaN has to be ruled out first, since clamp would pass it through; a finite 1.2 is shown as
  // 100%.
  if (state.fraction && std::isfinite(*state.fraction)) {
    // Rounded down, so 100% appears only when the stream has really been read to the end.
    const double percent = std::floor(std::clamp(*state.fraction, 0.0, 1.0) * 100.0);
    std::snprintf(numbers, sizeof numbers, ", %.0f%%", percent);
    text += numbers;
  }
  return text;
}

void ProgressLine::update(const ProgressState& state) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Updates arriving too soon are dropped, not queued; a later call brings newer numbers.
  if (last_draw_ && now - *last_draw_ < kRedrawInterval) return;
  last_draw_ = now;

  const std::string text = format_progress(state);
  // Spaces over the tail of a longer previous line; no terminal control codes needed.
  const std::size_t padding = shown_width_ > text.size() ? shown_width_ - text.size() : 0;
  std::fprintf(stream_, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
  std::fflush(stream_);
  shown_width_ = text.size();
}

void ProgressLine::write_message(std::string_view line) {
  std::lock_guard lock(mutex_);
  erase_locked();
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void ProgressLine::clear() {
  std::lock_guard lock(mutex_);
  erase_locked();
}

// The caller must already hold mutex_. Forgetting the draw time lets the next update redraw at
// once instead of waiting out the interval.
void ProgressLine::erase_locked() {
  if (shown_width_ == 0) return;
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(shown_width_), "");
  std::fflush(stream_);
  shown_width_ = 0;
  last_draw_.reset();
}

}  // namespace tarnvel::cli
