#include "detector/effective_thresholds.h"

#include <algorithm>
#include <limits>

namespace tarnvel {
namespace {

// Counted in frames since the last motion cut (1 for the frame right after it): the intra
// threshold is raised while fewer than kIntraRaiseFrames have passed, the motion threshold up to
// and including kMotionRaiseLastFrame, both by less the further the cut lies behind.
constexpr std::uint64_t kIntraRaiseFrames = 10;
constexpr std::int64_t kIntraRaiseScale = 15;
constexpr std::uint64_t kMotionRaiseLastFrame = 29;
constexpr double kMotionRaiseBase = 120.0;
constexpr double kMotionRaiseStep = 4.0;

}  // namespace

EffectiveThresholds effective_thresholds(std::uint64_t frames_since_motion_cut,
                                         double motion_threshold, std::int32_t intra_threshold) {
  const std::uint64_t s = frames_since_motion_cut;

  std::int64_t intra = intra_threshold;
  if (s < kIntraRaiseFrames) {
    const auto left = static_cast<std::int64_t>(kIntraRaiseFrames - s);
    intra += kIntraRaiseScale * left * left;
  }
  intra = std::clamp<std::int64_t>(intra, 0, std::numeric_limits<std::int32_t>::max());

  double motion = motion_threshold;
  if (s <= kMotionRaiseLastFrame) {
    motion += kMotionRaiseBase - kMotionRaiseStep * static_cast<double>(s);
  }
  return {static_cast<std::int32_t>(intra), motion};
}

}  // namespace tarnvel
