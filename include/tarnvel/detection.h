#pragma once

// The detection entry point: one call decodes an input's best video stream, judges every frame
// and post-processes the decisions.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <vector>

#include "tarnvel/detect_error.h"
#include "tarnvel/detection_settings.h"
#include "tarnvel/run_hooks.h"

namespace tarnvel {

struct Rational {
  int num = 0;
  int den = 1;
  friend bool operator==(const Rational&, const Rational&) = default;
};

// A frame's timestamp when the decoder could not give one.
inline constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

// What the container says about the chosen stream's clock.
struct StreamTiming {
  std::optional<Rational> frame_rate;  // the average frame rate, when known
  Rational time_base{0, 1};            // unit of the frames' timestamps
  std::optional<std::int64_t> start_time;
  // The container's start in microseconds: the earliest start of all its streams, the zero
  // of the clock that ffmpeg's command line counts in.
  std::optional<std::int64_t> file_start_microseconds;
};

struct DetectionResult {
  std::vector<std::uint64_t> cut_frames;       // after post-processing; ascending, starts with 0
  std::vector<bool> keyframe_flags;            // the detector's raw decision per decoded frame
  std::vector<std::int64_t> frame_timestamps;  // best-effort timestamp per frame, or kNoTimestamp
  StreamTiming timing;
  // Packets the decoder refused as invalid data and the run passed over; always 0 unless the
  // settings ask for skip_invalid_packets.
  std::uint64_t skipped_packets = 0;
};

// Everything the run creates is released before it returns, on every path; a failure returns
// only the error, never a partial result.
std::expected<DetectionResult, DetectError> run_detection(const DetectionSettings& settings,
                                                          const RunHooks& hooks = {});

// For callers that fail a run which delivered no frame at all (a stream whose every picture is
// beyond the decoder, although no packet was refused): the failure to report, in the decode
// category; nothing when the run has frames. The run itself gives such a stream the one-scene
// cut list of an empty input.
std::optional<DetectError> no_frame_failure(const DetectionResult& result);

}  // namespace tarnvel
