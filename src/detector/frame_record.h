#pragma once

#include <cstdint>

namespace tarnvel {

// What post-processing learns about every frame after the first.
struct FrameRecord {
  std::uint64_t frame = 0;
  double motion_score = 0.0;
  double global_hist_diff = 0.0;
  double regional_hist_diff = 0.0;
  double median_region_diff = 0.0;
  bool decision = false;
  friend bool operator==(const FrameRecord&, const FrameRecord&) = default;
};

}  // namespace tarnvel
