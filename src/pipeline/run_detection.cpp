// One detection run: decode -> judge every picture -> post-process the decisions.

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "decoder/decode_luma_frames.h"
#include "decoder/media_error_text.h"
#include "decoder/stream_info.h"
#include "detector/observe_frame.h"
#include "pipeline/decode_and_judge.h"
#include "pipeline/run_errors.h"
#include "postprocess/postprocess.h"
#include "tarnvel/detection.h"

namespace tarnvel {

Status decode_and_judge(const DetectionSettings& settings, const RunHooks& hooks,
                        RunInterrupt& interrupt, DetectorState& state, JudgedFrames& judged) {
  StreamLength length;
  const auto opened = [&](const OpenedStream& stream) {
    length = stream.length;
    judged.timing = stream.timing;
  };
  PacketRefusals refusals(settings.skip_invalid_packets);
  Status decoded = decode_luma_frames(
      settings, interrupt, hooks.opened, opened,
      [&](LumaFrame& picture, std::int64_t timestamp) -> Status {
        observe_frame(state, judged.outputs, picture);
        judged.timestamps.push_back(timestamp);
        if (hooks.progress) {
          const std::uint64_t done = judged.outputs.keyframe_flags.size();
          hooks.progress(
              ProgressReport{done, length.fraction(done, timestamp), length.frame_count});
        }
        return {};
      },
      refusals);
  judged.skipped_packets = refusals.count();
  return decoded;
}

std::expected<DetectionResult, DetectError> run_detection(const DetectionSettings& settings,
                                                          const RunHooks& hooks) {
  RunInterrupt interrupt(hooks.interrupt, hooks.stop_requested);
  DetectorState state(settings.detector, settings.trace);
  JudgedFrames judged;

  Status decoded = decode_and_judge(settings, hooks, interrupt, state, judged);
  // Whatever a stopped run failed with is a consequence of the stop. A signal can also end a
  // blocking system call before the hook was ever asked (a read that fails as interrupted), so
  // a failed run asks once more.
  if (interrupt.requested() || (!decoded && interrupt.check())) {
    return std::unexpected(interrupted_error());
  }
  // The media library's allocation failures end the run as the core's own do, so that the
  // caller reports every one of them alike (a MemoryError, the tool's "out of memory").
  if (!decoded && is_out_of_memory(decoded.error())) throw std::bad_alloc();
  if (!decoded) return std::unexpected(failed_run_error(std::move(decoded.error())));

  DetectionResult result;
  result.cut_frames = select_keyframes(judged.outputs.records);
  result.keyframe_flags = std::move(judged.outputs.keyframe_flags);
  result.frame_timestamps = std::move(judged.timestamps);
  result.timing = judged.timing;
  result.timing.frame_rate = settled_frame_rate(judged.timing, result.frame_timestamps);
  result.skipped_packets = judged.skipped_packets;
  return result;
}

}  // namespace tarnvel
