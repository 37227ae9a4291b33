#pragma once

#include "common/luma_frame.h"
#include "detector/detector_outputs.h"
#include "detector/detector_state.h"

namespace tarnvel {

// Judges one analysis picture against the previous one, appends its decision (and record), and
// takes the picture over as the new reference by swapping buffers with `picture`: afterwards
// `picture` holds the old reference's storage, to be refilled with the next frame. Never fails.
void observe_frame(DetectorState& state, DetectorOutputs& outputs, LumaFrame& picture);

}  // namespace tarnvel
