// The formats that give times instead of frame numbers: the cut times (times), ffmpeg's
// -force_key_frames list and the per-frame timecode file. Times are never guessed: a frame
// these need without a timestamp fails the input.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "output_formats/frame_times.h"
#include "output_formats/renderers.h"

namespace tarnvel {

namespace {

DetectError no_timestamp(std::string_view what, std::uint64_t frame) {
  return detect_error_for("no timestamp for " + std::string(what) + std::to_string(frame));
}

// Each cut's microseconds from the container's start, on ffmpeg's clock.
std::expected<std::vector<std::int64_t>, DetectError> cut_file_clock_microseconds(
    const DetectionResult& result) {
  std::vector<std::int64_t> times;
  times.reserve(result.cut_frames.size());
  for (std::uint64_t frame : result.cut_frames) {
    const std::optional<std::int64_t> microseconds = file_clock_microseconds(result, frame);
    if (!microseconds) return std::unexpected(no_timestamp("cut frame ", frame));
    times.push_back(*microseconds);
  }
  return times;
}

}  // namespace

RenderedOutput render_times(std::string_view, const DetectionResult& result) {
  std::string text;
  for (std::uint64_t frame : result.cut_frames) {
    const std::optional<double> seconds = frame_seconds(result, frame);
    if (!seconds) return std::unexpected(no_timestamp("cut frame ", frame));
    text += timecode(*seconds);
    text += '\n';
  }
  return text;
}

RenderedOutput render_force_key_frames(std::string_view, const DetectionResult& result) {
  // ffmpeg counts from the container's start (not the stream's: an audio stream may start
  // first), reads the list in microseconds and keys the first frame at or after each time, so
  // the cuts' own times on that clock key exactly the cut frames.
  auto times = cut_file_clock_microseconds(result);
  if (!times) return std::unexpected(std::move(times.error()));
  std::string text;
  for (std::int64_t microseconds : *times) {
    if (!text.empty()) text += ',';
    text += decimal_number(microseconds, 1'000'000);
  }
  return text + '\n';
}

RenderedOutput render_timecodes(std::string_view, const DetectionResult& result) {
  std::string text = "# timecode format v2\n";
  for (std::uint64_t frame = 0; frame < result.keyframe_flags.size(); ++frame) {
    const std::optional<std::int64_t> microseconds = frame_microseconds(result, frame);
    if (!microseconds) return std::unexpected(no_timestamp("frame ", frame));
    // Milliseconds with their fraction: a reader takes any decimal number, and whole
    // milliseconds would move frames on a 90 kHz or NTSC clock by up to half of one.
    text += decimal_number(*microseconds, 1000);
    text += '\n';
  }
  return text;
}

}  // namespace tarnvel
