#pragma once

// The scenes between the cuts, as the scene list formats (csv, edl) give them.

#include <cstdint>
#include <optional>
#include <vector>

#include "tarnvel/detection.h"

namespace tarnvel {

struct Scene {
  std::uint64_t first_frame = 0;
  std::uint64_t last_frame = 0;  // inclusive
  // From the stream's start; the end is the next scene's start, or for the last scene when
  // its last frame stops showing. Nothing where the time is unknown.
  std::optional<std::int64_t> start_microseconds;
  std::optional<std::int64_t> end_microseconds;
};

// One scene per cut, in order; none for a run without frames.
std::vector<Scene> scene_list(const DetectionResult& result);

}  // namespace tarnvel
