/*
 * Formats progress and summary text, and keeps one status line on a stream that is redrawn over
 * itself. The formatting functions hold no state; ProgressLine shares the width last drawn and the
 * time of that drawing between threads, under its mutex. Messages erase the status line first, and
 * the next update draws it again.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>

#include "cli/terminal.h"

namespace tarnvel::cli {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

// Below this share of the stream, or this early, the rate is too young to extrapolate from.
constexpr double kMinFractionForEstimate = 0.01;
constexpr double kMinSecondsForEstimate = 0.5;

// "4 s", "1:05", "2:03:07".
std::string format_duration(double seconds) {
  // Rounded up before the unit is chosen, so 59.5 becomes 60 and reads "1:00", not "60 s". The
  // value must be finite and not negative for the cast to be defined.
  const auto whole = static_cast<unsigned long long>(std::ceil(seconds));
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llu s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  }
  return text;
}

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
  // A NaN would pass through clamp and be printed, so fractions that aren't finite are treated as
  // unknown.
  if (state.fraction && std::isfinite(*state.fraction)) {
    // Rounded down, so 100% appears only when the stream has really been read to the end.
    const double percent = std::floor(std::clamp(*state.fraction, 0.0, 1.0) * 100.0);
    std::snprintf(numbers, sizeof numbers, ", %.0f%%", percent);
    text += numbers;
    // What is left at the rate so far; the stream's length is only an estimate itself.
    const double done = std::min(*state.fraction, 1.0);
    if (done >= kMinFractionForEstimate && state.seconds >= kMinSecondsForEstimate) {
      // For example, 10 s spent on 0.25 of the stream gives 10 * 0.75 / 0.25 = 30 s left. The
      // minimum fraction also keeps the divisor above zero.
      const double left = state.seconds * (1.0 - done) / done;
      text += ", ";
      text += format_duration(left);
      text += " left";
    }
  }
  return text;
}

std::string format_summary(std::string_view input, std::uint64_t frames, std::uint64_t scenes,
                           std::uint64_t cuts, double seconds) {
  const double fps = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, ": %llu frame%s, %llu scene%s, %llu cut%s, %.0f fps",
                static_cast<unsigned long long>(frames), frames == 1 ? "" : "s",
                static_cast<unsigned long long>(scenes), scenes == 1 ? "" : "s",
                static_cast<unsigned long long>(cuts), cuts == 1 ? "" : "s", fps);
  std::string text(input);
  text += numbers;
  return text;
}

void ProgressLine::update(const ProgressState& state) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // An update that comes too soon is dropped, not queued. One that waited for the lock may hold a
  // time older than last_draw_; the difference is then negative and it is dropped too.
  if (last_draw_ && now - *last_draw_ < kRedrawInterval) return;
  last_draw_ = now;

  const std::string text = printable_text(format_progress(state));
  // Spaces over the tail of a longer previous line; no terminal control codes needed.
  const std::size_t padding = shown_width_ > text.size() ? shown_width_ - text.size() : 0;
  // After a 40-byte line, a 35-byte one gets 5 spaces. shown_width_ then records 35, as the padded
  // tail is already blank.
  std::fprintf(stream_, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
  std::fflush(stream_);
  shown_width_ = text.size();
}

void ProgressLine::write_message(std::string_view line) { write_printable(printable_text(line)); }

void ProgressLine::write_printable(std::string_view shown) {
  // One lock covers both the erasing and the writing, so no update can draw in between.
  std::lock_guard lock(mutex_);
  erase_locked();
  std::fwrite(shown.data(), 1, shown.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void ProgressLine::clear() {
  std::lock_guard lock(mutex_);
  erase_locked();
}

// The caller holds mutex_, which isn't recursive: locking it again here would deadlock.
void ProgressLine::erase_locked() {
  if (shown_width_ == 0) return;
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(shown_width_), "");
  std::fflush(stream_);
  shown_width_ = 0;
  // Without this, an update within the redraw interval would be dropped and the line would stay
  // missing.
  last_draw_.reset();
}

}  // namespace tarnvel::cli
