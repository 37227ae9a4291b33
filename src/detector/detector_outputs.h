#pragma once

#include <vector>

#include "detector/frame_record.h"

namespace tarnvel {

// The run's two growing outputs: one raw decision per frame, one record per frame but the first.
struct DetectorOutputs {
  std::vector<bool> keyframe_flags;
  std::vector<FrameRecord> records;
};

}  // namespace tarnvel
