#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/luma_frame.h"
#include "detector/frame_record.h"
#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "tarnvel/detection_settings.h"

namespace tarnvel {

// Receives each finished trace line, newline included.
using TraceSink = std::function<void(std::string_view line)>;

// The detector's state across one run.
struct DetectorState {
  // `trace` switches the per-frame trace line on; its lines go to `trace_sink`, or to standard
  // error when that is empty.
  explicit DetectorState(const DetectorParameters& parameters, bool trace = false,
                         TraceSink trace_sink = {})
      : parameters(parameters), trace(trace), trace_sink(std::move(trace_sink)) {}

  DetectorParameters parameters;  // fixed for the run

  // The last observed picture and its histograms; has_previous is false until the first frame.
  bool has_previous = false;
  LumaFrame previous;
  PictureHistograms previous_histograms;

  std::uint64_t frame_counter = 0;
  std::uint64_t frames_since_motion_cut = 1;
  std::deque<double> score_history;  // oldest first, at most parameters.history_window scores

  bool trace = false;
  TraceSink trace_sink;
};

// The run's two growing outputs: one raw decision per frame, one record per frame but the first.
struct DetectorOutputs {
  std::vector<bool> keyframe_flags;
  std::vector<FrameRecord> records;
};

// The ten fields of a trace line, in output order.
struct TraceFields {
  std::uint64_t frame = 0;
  double motion_score = 0.0;
  double effective_threshold = 0.0;
  double global_hist_diff = 0.0;
  double regional_hist_diff = 0.0;
  double median_region_diff = 0.0;
  std::uint64_t intra_blocks = 0;
  std::uint64_t block_count = 0;
  std::uint64_t inter_cost = 0;
  bool decision = false;
};

// "57,inf,inf,1.000000,1.000000,1.000000,0,0,0,1\n"
std::string format_trace_line(const TraceFields& fields);

// Judges one analysis picture against the previous one, appends its decision (and record), and
// takes the picture over as the new reference by swapping buffers with `picture`: afterwards
// `picture` holds the old reference's storage, to be refilled with the next frame. Never fails.
void observe_frame(DetectorState& state, DetectorOutputs& outputs, LumaFrame& picture);

}  // namespace tarnvel
