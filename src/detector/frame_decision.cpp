/*
 * Turns one frame's measurements into a cut decision from the motion rule or the content rule, and
 * advances the counter and score history that later frames are judged with.
 */
#include "detector/frame_decision.h"

#include "common/saturating.h"
#include "detector/content_rule.h"
#include "detector/score_history.h"

namespace tarnvel {

bool is_motion_cut(const FrameMetrics& metrics, double effective_motion_threshold) {
  // Exactly half is no majority: 50 intra blocks of 100 double to 100, which is not above 100.
  return saturating_double(metrics.intra_blocks) > metrics.block_count ||
         metrics.motion_score > effective_motion_threshold;
}

bool judge_comparable_frame(DetectorState& state, const FrameMetrics& metrics,
                            const EffectiveThresholds& thresholds) {
  const DetectorParameters& parameters = state.parameters;
  const bool motion_cut = is_motion_cut(metrics, thresholds.motion_threshold);
  state.frames_since_motion_cut =
      motion_cut ? 1 : saturating_increment(state.frames_since_motion_cut);

  const double score = combined_score(metrics, parameters.pixel_weight, parameters.hist_weight);
  const double threshold = adaptive_threshold(state.score_history, state.sorted_scores,
                                              parameters.threshold_sigma,
                                              parameters.threshold_floor);
  // Stored after the threshold is computed, so a score never shifts the bar it is judged against.
  remember_score(state.score_history, parameters.history_window, score);

  return motion_cut ||
         is_content_cut(parameters, metrics, thresholds.motion_threshold, score, threshold);
}

}  // namespace tarnvel
