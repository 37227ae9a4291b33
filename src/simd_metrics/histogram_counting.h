#pragma once

#include <cstdint>

#include "simd_metrics/kernels.h"

namespace tarnvel::detail {

// The vector counting behind build_histograms: each 4x4 region is counted on its own with
// byte-lane counters, and the global histogram is the sum of the regional ones plus any bytes
// beyond width * height. Counters saturate at the 32-bit maximum.
PictureHistograms count_histograms(Bytes picture, std::uint32_t width, std::uint32_t height);

}  // namespace tarnvel::detail
