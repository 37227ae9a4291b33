// One detection run: decode -> judge every picture -> post-process the decisions.

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "decoder/luma_pictures.h"
#include "decoder/media_input.h"
#include "decoder/stream_info.h"
#include "detector/observe_frame.h"
#include "pipeline/decode_and_judge.h"
#include "postprocess/postprocess.h"
#include "tarnvel/detection.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tarnvel {

// The public "no timestamp" is the media library's own, so timestamps pass through unchanged.
static_assert(kNoTimestamp == AV_NOPTS_VALUE);

namespace {

// The media library's own words for the code the outermost error wraps, if it wraps one.
std::string describe_cause(const Error& error) {
  const std::optional<int> code = error.cause_code();
  if (!code) return {};
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(*code, text, sizeof text) < 0) return {};
  return text;
}

DetectError interrupted_error() {
  DetectError error;
  error.message = "interrupted";
  error.category = classify_error(error.message);
  error.interrupted = true;
  return error;
}

}  // namespace

Status decode_and_judge(const DetectionSettings& settings, const RunHooks& hooks,
                        RunInterrupt& interrupt, DetectorState& state, JudgedFrames& judged) {
  Result<MediaInput> media = open_media(settings, &interrupt);
  if (!media) return std::unexpected(std::move(media.error()));
  const StreamLength length = StreamLength::of(*media);
  judged.timing = stream_timing(*media);

  return decode_luma_pictures(
      std::move(*media), settings.native_res, &interrupt,
      [&](LumaFrame& picture, std::int64_t timestamp) -> Status {
        observe_frame(state, judged.outputs, picture);
        judged.timestamps.push_back(timestamp);
        if (hooks.progress) {
          const std::uint64_t done = judged.outputs.keyframe_flags.size();
          hooks.progress(ProgressReport{done, length.fraction(done, timestamp)});
        }
        return {};
      });
}

std::expected<DetectionResult, DetectError> run_detection(const DetectionSettings& settings,
                                                          const RunHooks& hooks) {
  RunInterrupt interrupt(hooks.interrupt);
  DetectorState state(settings.detector, settings.trace, hooks.trace);
  JudgedFrames judged;

  Status decoded = decode_and_judge(settings, hooks, interrupt, state, judged);
  // Whatever a stopped run failed with is a consequence of the stop. A signal can also end a
  // blocking system call before the hook was ever asked (a read that fails as interrupted), so
  // a failed run asks once more.
  if (interrupt.requested() || (!decoded && interrupt.check())) {
    return std::unexpected(interrupted_error());
  }
  if (!decoded) {
    std::string reason = describe_cause(decoded.error());
    DetectError error = to_detect_error(std::move(decoded.error()));
    error.reason = std::move(reason);
    return std::unexpected(std::move(error));
  }

  DetectionResult result;
  result.cut_frames = select_keyframes(judged.outputs.records);
  result.keyframe_flags = std::move(judged.outputs.keyframe_flags);
  result.frame_timestamps = std::move(judged.timestamps);
  result.timing = judged.timing;
  return result;
}

std::expected<DetectionResult, DetectError> run_traced_detection(DetectionSettings settings,
                                                                 TraceSink sink) {
  settings.trace = true;
  RunHooks hooks;
  hooks.trace = std::move(sink);
  return run_detection(settings, hooks);
}

std::optional<double> frame_seconds(const DetectionResult& result, std::uint64_t frame) {
  if (frame >= result.frame_timestamps.size()) return std::nullopt;
  const std::int64_t timestamp = result.frame_timestamps[frame];
  const Rational base = result.timing.time_base;
  if (timestamp == kNoTimestamp || base.num <= 0 || base.den <= 0) return std::nullopt;
  const std::int64_t start = result.timing.start_time.value_or(0);
  // In integer ticks first, so that large timestamps keep their precision.
  const long double ticks = static_cast<long double>(timestamp) - static_cast<long double>(start);
  const long double seconds = ticks * base.num / base.den;
  return static_cast<double>(std::round(seconds * 1e6L) / 1e6L);
}

}  // namespace tarnvel
