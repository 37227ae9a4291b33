/*
 * Renders the formats that can do without timestamps: the cut lists, the pass text and the json
 * line. The cut lists share frame_lines and differ only in header and line ending, while pass and
 * json's decisions read the per-frame flags. Unknown times or rates become null in json instead of
 * an error.
 */
#include "output_formats/renderers.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "output_formats/frame_times.h"
#include "output_formats/json_line.h"
#include "tarnvel/pass_text.h"

namespace tarnvel {

namespace {

// One letter per decoded frame, the same letters as the pass text's frame lines.
std::string decision_letters(const std::vector<bool>& keyframe_flags) {
  std::string letters;
  letters.reserve(keyframe_flags.size());
  for (std::size_t k = 0; k < keyframe_flags.size(); ++k) {
    // Frame 0 counts as a keyframe whatever its flag says: flags false, false, true give "ipi".
    letters += decision_letter(k == 0 || keyframe_flags[k]);
  }
  return letters;
}

// Each frame number followed by `line_end`, appended to `text`.
std::string frame_lines(std::string text, const std::vector<std::uint64_t>& frames,
                        std::string_view line_end) {
  // `text` arrives holding the header, if any, and comes back unchanged when there are no cuts.
  // Frames 0 and 48 with " I -1\n" add "0 I -1\n48 I -1\n".
  for (std::uint64_t frame : frames) {
    text += std::to_string(frame);
    text += line_end;
  }
  return text;
}

}  // namespace

RenderedOutput render_cuts(std::string_view, const DetectionResult& result) {
  return frame_lines({}, result.cut_frames, "\n");
}

RenderedOutput render_pass(std::string_view, const DetectionResult& result) {
  // Takes the raw flags, not cut_frames, so its i lines can differ from the cuts that render_cuts
  // lists.
  return build_pass_text(result.keyframe_flags);
}

RenderedOutput render_keyframes(std::string_view, const DetectionResult& result) {
  return frame_lines("# keyframe format v1\nfps 0\n", result.cut_frames, "\n");
}

RenderedOutput render_qpfile(std::string_view, const DetectionResult& result) {
  return frame_lines({}, result.cut_frames, " I -1\n");
}

RenderedOutput render_json(std::string_view input, const DetectionResult& result) {
  nlohmann::ordered_json object;
  object["input"] = std::string(input);
  object["cut_frames"] = result.cut_frames;
  // Made an array explicitly: a default json value is null, so a result without cuts would
  // otherwise give null instead of [].
  nlohmann::ordered_json times = nlohmann::ordered_json::array();
  for (std::uint64_t frame : result.cut_frames) {
    const std::optional<double> seconds = frame_seconds(result, frame);
    // An unknown time still takes its place as null, which keeps cut_times[i] the time of
    // cut_frames[i].
    times.push_back(seconds ? nlohmann::ordered_json(*seconds) : nlohmann::ordered_json());
  }
  object["cut_times"] = std::move(times);
  const std::optional<Rational>& rate = result.timing.frame_rate;
  // Written as text to keep the fraction exact: "30000/1001" has no finite decimal form.
  object["frame_rate"] =
      rate ? nlohmann::ordered_json(std::to_string(rate->num) + "/" + std::to_string(rate->den))
           : nlohmann::ordered_json();
  object["decisions"] = decision_letters(result.keyframe_flags);
  object["frame_count"] = result.keyframe_flags.size();
  // Only where the decoder refused packets, so that every other line stays as it always was.
  if (result.skipped_packets != 0) object["skipped_packets"] = result.skipped_packets;
  return json_line(object);
}

}  // namespace tarnvel
