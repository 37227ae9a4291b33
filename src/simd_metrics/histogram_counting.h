#pragma once

#include <array>
#include <cstdint>

#include "simd_metrics/kernels.h"

namespace tarnvel::detail {

// Exact bin totals of the four regions of one row of the 4x4 grid, left to right.
using RegionRowTotals = std::array<std::array<std::uint64_t, 16>, 4>;

// Whether the regional histogram of the picture is counted at all (else it stays zero).
bool has_regions(Bytes picture, std::uint32_t width, std::uint32_t height);

// Counts region row `region_row` (0 .. 3); requires has_regions. The rows are independent, so
// they may be counted at the same time on different threads.
RegionRowTotals count_region_row(Bytes picture, std::uint32_t width, std::uint32_t height,
                                 unsigned region_row);

// The histograms from all four region rows, top to bottom, and the bytes beyond width * height
// (counted here); requires has_regions. Equal to count_histograms.
PictureHistograms histograms_from_region_rows(Bytes picture, std::uint32_t width,
                                              std::uint32_t height,
                                              const std::array<RegionRowTotals, 4>& rows);

// The vector counting behind build_histograms: each 4x4 region is counted on its own with
// byte-lane counters, and the global histogram is the sum of the regional ones plus any bytes
// beyond width * height. Counters saturate at the 32-bit maximum.
PictureHistograms count_histograms(Bytes picture, std::uint32_t width, std::uint32_t height);

}  // namespace tarnvel::detail
