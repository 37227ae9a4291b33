#include "detector/frame_decision.h"

#include <cmath>

#include "common/saturating.h"
#include "detector/content_rule.h"

namespace tarnvel {
namespace {

// Only frames whose motion comes this close to the threshold are left to the content rule.
constexpr double kContentRuleMotionShare = 0.85;

bool is_content_cut(const DetectorState& state, const FrameMetrics& metrics,
                    double effective_motion_threshold, double score, double threshold) {
  // A threshold that is not a positive number cannot say what "close to it" means.
  if (!(effective_motion_threshold > 0.0) || !std::isfinite(effective_motion_threshold)) {
    return false;
  }
  return metrics.motion_score >= kContentRuleMotionShare * effective_motion_threshold &&
         !(metrics.global_hist_diff < state.parameters.min_hist_diff) && score >= threshold &&
         !(score < state.parameters.min_score);
}

}  // namespace

bool is_motion_cut(const FrameMetrics& metrics, double effective_motion_threshold) {
  return saturating_double(metrics.intra_blocks) > metrics.block_count ||
         metrics.motion_score > effective_motion_threshold;
}

bool judge_comparable_frame(DetectorState& state, const FrameMetrics& metrics,
                            const EffectiveThresholds& thresholds) {
  const bool motion_cut = is_motion_cut(metrics, thresholds.motion_threshold);
  state.frames_since_motion_cut =
      motion_cut ? 1 : saturating_increment(state.frames_since_motion_cut);

  const double score =
      combined_score(metrics, state.parameters.pixel_weight, state.parameters.hist_weight);
  const double threshold = adaptive_threshold(state.score_history, state.parameters.threshold_sigma,
                                              state.parameters.threshold_floor);
  remember_score(state.score_history, state.parameters.history_window, score);

  return motion_cut ||
         is_content_cut(state, metrics, thresholds.motion_threshold, score, threshold);
}

}  // namespace tarnvel
