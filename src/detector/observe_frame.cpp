#include "detector/observe_frame.h"

#include <limits>
#include <utility>

#include "common/saturating.h"
#include "detector/effective_thresholds.h"
#include "detector/frame_decision.h"
#include "detector/trace_line.h"
#include "simd_metrics/frame_metrics.h"

namespace tarnvel {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TraceFields trace_fields_of(std::uint64_t frame, const FrameMetrics& metrics,
                            double effective_threshold, bool decision) {
  return TraceFields{
      .frame = frame,
      .motion_score = metrics.motion_score,
      .effective_threshold = effective_threshold,
      .global_hist_diff = metrics.global_hist_diff,
      .regional_hist_diff = metrics.regional_hist_diff,
      .median_region_diff = metrics.median_region_diff,
      .intra_blocks = metrics.intra_blocks,
      .block_count = metrics.block_count,
      .inter_cost = metrics.inter_cost,
      .decision = decision,
  };
}

// Judges a frame after the first and returns its histograms: a frame that cannot be compared
// starts over, like a run's first frame but with a record.
PictureHistograms judge_later_frame(DetectorState& state, DetectorOutputs& outputs,
                                    const LumaFrame& picture) {
  const std::uint64_t frame = state.frame_counter;
  const PictureView current = view_of(picture);

  FrameMetrics metrics = kNoPredecessorMetrics;
  PictureHistograms histograms;
  double effective_threshold = kInfinity;
  bool decision = true;
  // From the second frame on there is a previous picture; is_comparable refuses it when the
  // size changed or a picture is empty.
  if (is_comparable(view_of(state.previous), current)) {
    const EffectiveThresholds thresholds = effective_thresholds(state);
    const MeasuredFrame measured =
        measure_new_frame(view_of(state.previous), state.previous_histograms, current,
                          state.parameters.search_range, thresholds.intra_threshold,
                          state.measure_scratch);
    metrics = measured.metrics;
    histograms = measured.histograms;
    effective_threshold = thresholds.motion_threshold;
    decision = judge_comparable_frame(state, metrics, thresholds);
  } else {
    histograms = build_histograms(picture.bytes, picture.width, picture.height);
    state.frames_since_motion_cut = 1;
    state.score_history.clear();
  }

  if (state.trace) {
    emit_trace_line(state.trace_sink,
                    trace_fields_of(frame, metrics, effective_threshold, decision));
  }
  outputs.keyframe_flags.push_back(decision);
  outputs.records.push_back(FrameRecord{
      .frame = frame,
      .motion_score = metrics.motion_score,
      .global_hist_diff = metrics.global_hist_diff,
      .regional_hist_diff = metrics.regional_hist_diff,
      .median_region_diff = metrics.median_region_diff,
      .decision = decision,
  });
  return histograms;
}

}  // namespace

void observe_frame(DetectorState& state, DetectorOutputs& outputs, LumaFrame& picture) {
  PictureHistograms histograms;
  if (state.frame_counter == 0) {
    histograms = build_histograms(picture.bytes, picture.width, picture.height);
    outputs.keyframe_flags.push_back(true);
  } else {
    histograms = judge_later_frame(state, outputs, picture);
  }

  // The picture's storage moves to the reference and the old reference's storage goes back to
  // the caller for the next frame: nothing is copied.
  state.previous_histograms = histograms;
  std::swap(state.previous, picture);
  state.frame_counter = saturating_increment(state.frame_counter);
}

}  // namespace tarnvel
