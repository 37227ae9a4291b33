#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "common/luma_frame.h"
#include "detector/trace_line.h"
#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "tarnvel/detection_settings.h"

namespace tarnvel {

// The detector's state across one run.
struct DetectorState {
  // `trace` switches the per-frame trace line on; its lines go to `trace_sink`, or to standard
  // error when that is empty.
  explicit DetectorState(const DetectorParameters& parameters, bool trace = false,
                         TraceSink trace_sink = {})
      : parameters(parameters), trace(trace), trace_sink(std::move(trace_sink)) {}

  DetectorParameters parameters;  // fixed for the run

  // The last observed picture and its histograms, there from the first frame on.
  LumaFrame previous;
  PictureHistograms previous_histograms;

  std::uint64_t frame_counter = 0;
  std::uint64_t frames_since_motion_cut = 1;
  std::deque<double> score_history;  // oldest first, at most parameters.history_window scores
  // The adaptive threshold's sorted copy of score_history, kept so that its storage is reused
  // from frame to frame; its contents mean nothing between frames.
  std::vector<double> sorted_scores;
  // The motion search's working memory, kept from frame to frame like the buffers above.
  MeasureScratch measure_scratch;

  bool trace = false;
  TraceSink trace_sink;
};

}  // namespace tarnvel
