// The formats that list scenes rather than cuts: a CSV table and a CMX 3600 edit decision
// list.

#include <cstdint>
#include <optional>
#include <string>

#include "output_formats/frame_times.h"
#include "output_formats/input_names.h"
#include "output_formats/renderers.h"
#include "output_formats/scene_list.h"
#include "output_formats/smpte_timecode.h"

namespace tarnvel {

namespace {

// A time field of the CSV table: seconds, empty when unknown.
std::string seconds_field(const std::optional<std::int64_t>& microseconds) {
  return microseconds ? decimal_number(*microseconds, 1'000'000) : std::string();
}

std::string csv_row(std::size_t number, const Scene& scene) {
  std::optional<std::int64_t> length;
  if (scene.start_microseconds && scene.end_microseconds) {
    length = *scene.end_microseconds - *scene.start_microseconds;
  }
  return std::to_string(number) + ',' + std::to_string(scene.first_frame) + ',' +
         std::to_string(scene.last_frame) + ',' + seconds_field(scene.start_microseconds) + ',' +
         seconds_field(scene.end_microseconds) + ',' +
         std::to_string(scene.last_frame - scene.first_frame + 1) + ',' + seconds_field(length) +
         "\r\n";
}

// The three-digit event numbers count from 001 to 999 and then start again at 001.
constexpr std::size_t kEventNumbers = 999;
// Two digits of frames in a timecode.
constexpr std::uint64_t kTimecodeRateLimit = 99;

// The clip's name on the list's lines: the input's last component, with what would end a
// line or upset a reader replaced.
std::string edl_clip_name(std::string_view input) {
  std::string name(input_last_component(input));
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return name;
}

// One cut-only video event: source and record times are the scene's own frames, so the list
// rebuilds the clip cut at its scenes.
std::string edl_event(std::size_t index, const Scene& scene, TimecodeRate rate,
                      const std::string& clip) {
  const std::string in = smpte_timecode(scene.first_frame, rate);
  const std::string out = smpte_timecode(scene.last_frame + 1, rate);
  std::string number = std::to_string(index % kEventNumbers + 1);
  number.insert(0, 3 - number.size(), '0');
  // Columns: event 1-3, reel 6-13, channel 15-18, transition 21, then the four timecodes
  // from column 30, one space apart.
  return number + "  AX       V     C        " + in + ' ' + out + ' ' + in + ' ' + out +
         "\n* FROM CLIP NAME: " + clip + "\n";
}

}  // namespace

RenderedOutput render_csv(std::string_view, const DetectionResult& result) {
  std::string text = "scene,first_frame,last_frame,start_time,end_time,frames,seconds\r\n";
  std::size_t number = 0;
  for (const Scene& scene : scene_list(result)) text += csv_row(++number, scene);
  return text;
}

RenderedOutput render_edl(std::string_view input, const DetectionResult& result) {
  const std::optional<TimecodeRate> rate = timecode_rate(result.timing.frame_rate);
  if (!rate) return std::unexpected(detect_error_for("no frame rate for the EDL's timecodes"));
  if (rate->frames_per_second > kTimecodeRateLimit) {
    return std::unexpected(detect_error_for(
        "EDL timecodes at more than 99 frames a second are unsupported"));
  }
  if (const std::optional<std::uint64_t> off = first_frame_off_the_rate(result)) {
    return std::unexpected(detect_error_for(
        "EDL timecodes of a variable-rate stream are unsupported (frame " +
        std::to_string(*off) + " is more than half a frame from the average rate's clock)"));
  }
  const std::uint64_t frame_count = result.keyframe_flags.size();
  if (frame_count >= frames_in_a_day(*rate)) {
    return std::unexpected(detect_error_for("EDL timecodes past 24 hours are unsupported (frame " +
                                            std::to_string(frames_in_a_day(*rate)) + ")"));
  }
  const std::string clip = edl_clip_name(input);
  std::string text = "TITLE: " + clip + "\nFCM: " +
                     (rate->drop_frame ? "DROP FRAME" : "NON-DROP FRAME") + "\n";
  std::size_t index = 0;
  for (const Scene& scene : scene_list(result)) {
    text += '\n';
    text += edl_event(index++, scene, *rate, clip);
  }
  return text;
}

}  // namespace tarnvel
