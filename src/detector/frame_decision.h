#pragma once

#include "detector/detector_state.h"
#include "detector/effective_thresholds.h"
#include "simd_metrics/frame_metrics.h"

namespace tarnvel {

// Judges a comparable frame from its measurements, taken with `thresholds` (computed from the
// state before this frame). Advances the frames-since-motion-cut counter and the score history,
// and returns the raw cut decision.
bool judge_comparable_frame(DetectorState& state, const FrameMetrics& metrics,
                            const EffectiveThresholds& thresholds);

// The motion rule alone: a majority of blocks better coded on their own, or a prediction cost
// above the effective threshold.
bool is_motion_cut(const FrameMetrics& metrics, double effective_motion_threshold);

}  // namespace tarnvel
