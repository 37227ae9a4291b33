#pragma once

#include <cstdint>
#include <optional>

#include "binding/detection_settings.h"
#include "binding/errors.h"
#include "decoder/decoder_session.h"
#include "decoder/luma_frames.h"
#include "decoder/pipeline.h"
#include "detector/detector.h"

namespace tarnvel {

// How far through the stream a frame is, from what the container says about its length.
struct StreamLength {
  std::optional<std::uint64_t> frame_count;  // the stream's frame count, when it has one
  std::optional<double> duration_seconds;    // else its duration
  double start_seconds = 0.0;                // timestamp of the stream's start
  AVRational time_base{0, 1};                // of the frames' timestamps

  static StreamLength of(const MediaInput& media);

  // The fraction done after `frames_done` frames, the last with timestamp `timestamp`.
  std::optional<double> fraction(std::uint64_t frames_done, std::int64_t timestamp) const;
};

// Everything the per-frame step needs beside the decoder session.
struct DetectionContext {
  const DetectionSettings& settings;
  DetectorState& state;
  DetectorOutputs& outputs;
  LumaFrame& reduced;  // the analysis picture unless the run is at native resolution
  PictureReducer& reducer;
  const ProgressHook& progress;  // empty: no reports
  StreamLength length;
};

// Judges every frame the decoder has ready. Succeeds when the decoder wants more input or has
// delivered its last frame; stops at the first failing frame.
Status drain_decoded_frames(DecoderSession& session, bool hardware_active,
                            DetectionContext& context);

}  // namespace tarnvel
