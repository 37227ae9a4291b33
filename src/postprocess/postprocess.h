#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "detector/detector.h"

namespace tarnvel {

// Turns the detector's records of a whole run into the final cut list: ascending, without
// duplicates, always starting with 0.
std::vector<std::uint64_t> select_keyframes(std::span<const FrameRecord> records);

}  // namespace tarnvel
