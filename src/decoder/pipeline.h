#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "binding/detection_settings.h"
#include "binding/errors.h"
#include "detector/detector.h"

namespace tarnvel {

struct DetectionResult {
  std::vector<std::uint64_t> cut_frames;  // after post-processing; ascending, starts with 0
  std::vector<bool> keyframe_flags;       // the detector's raw decision per decoded frame
};

struct ProgressReport {
  std::uint64_t frames_done = 0;
  std::optional<double> fraction;  // 0..1 where the stream's length is known
};

using ProgressHook = std::function<void(const ProgressReport&)>;

// Optional observers of a run. Neither changes what the run computes.
struct RunHooks {
  ProgressHook progress;  // called after every judged frame
  TraceSink trace;        // where trace lines go when settings.trace is set (empty: stderr)
};

// Decodes the input's best video stream, judges every frame and post-processes the decisions.
// Everything the run creates is released before it returns, on every path; a failure returns
// only the error, never a partial result.
std::expected<DetectionResult, DetectError> run_detection(const DetectionSettings& settings,
                                                          const RunHooks& hooks = {});

// The decoding half of a run: opens the media, judges every frame of its video stream into
// `state` and `outputs` (reducing analysis pictures in `reduced`), and releases every decoding
// resource before it returns. run_detection adds post-processing and the error conversion.
Status decode_and_judge(const DetectionSettings& settings, const RunHooks& hooks,
                        DetectorState& state, DetectorOutputs& outputs, LumaFrame& reduced);

// A whole run with the detector's trace switched on, every trace line handed to `sink` (empty:
// standard error). For tests and the command-line tool; the module functions never trace.
std::expected<DetectionResult, DetectError> run_traced_detection(DetectionSettings settings,
                                                                 TraceSink sink);

}  // namespace tarnvel
