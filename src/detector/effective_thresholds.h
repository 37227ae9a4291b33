#pragma once

#include <cstdint>

#include "detector/detector.h"

namespace tarnvel {

// The thresholds one comparable frame is judged with: both are raised right after a motion cut,
// so a scene that just started needs clearer evidence for the next cut.
struct EffectiveThresholds {
  std::int32_t intra_threshold = 0;  // never negative
  double motion_threshold = 0.0;     // T_eff
};

EffectiveThresholds effective_thresholds(std::uint64_t frames_since_motion_cut,
                                         double motion_threshold, std::int32_t intra_threshold);

inline EffectiveThresholds effective_thresholds(const DetectorState& state) {
  return effective_thresholds(state.frames_since_motion_cut, state.parameters.motion_threshold,
                              state.parameters.intra_threshold);
}

}  // namespace tarnvel
