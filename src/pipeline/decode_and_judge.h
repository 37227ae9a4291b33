#pragma once

#include <cstdint>
#include <vector>

#include "common/errors.h"
#include "decoder/run_interrupt.h"
#include "detector/detector_outputs.h"
#include "detector/detector_state.h"
#include "tarnvel/detection.h"

namespace tarnvel {

// What judging every frame of a run leaves for post-processing and the result.
struct JudgedFrames {
  DetectorOutputs outputs;
  std::vector<std::int64_t> timestamps;  // per frame, kNoTimestamp where the decoder had none
  StreamTiming timing;
  std::uint64_t skipped_packets = 0;  // decoder refusals passed over
};

// The decoding half of a run: opens the media, judges every analysis picture into `state` and
// `judged`, reports progress, and releases every decoding resource before it returns.
// run_detection adds post-processing and the error conversion.
Status decode_and_judge(const DetectionSettings& settings, const RunHooks& hooks,
                        RunInterrupt& interrupt, DetectorState& state, JudgedFrames& judged);

}  // namespace tarnvel
