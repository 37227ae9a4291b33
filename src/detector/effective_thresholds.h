#pragma once

#include <cstdint>

#include "detector/detector_state.h"

namespace tarnvel {

// The thresholds one comparable frame is judged with: both are raised right after a motion cut,
// so a scene that just started needs clearer evidence for the next cut.
struct EffectiveThresholds {
  // Added to a block's own cost before it is compared with its best match; never negative.
  std::int32_t intra_threshold = 0;
  // The effective motion threshold: a motion score above it makes the frame a cut, and one of
  // at least 85 % of it leaves the frame to the content rule.
  double motion_threshold = 0.0;
};

EffectiveThresholds effective_thresholds(std::uint64_t frames_since_motion_cut,
                                         double motion_threshold, std::int32_t intra_threshold);

inline EffectiveThresholds effective_thresholds(const DetectorState& state) {
  return effective_thresholds(state.frames_since_motion_cut, state.parameters.motion_threshold,
                              state.parameters.intra_threshold);
}

}  // namespace tarnvel
