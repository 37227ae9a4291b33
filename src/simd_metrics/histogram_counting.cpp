#include "simd_metrics/histogram_counting.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <limits>

#include "simd_metrics/index_check.h"

namespace tarnvel::detail {
namespace {

using BinTotals = std::array<std::uint64_t, 16>;

// Byte-lane counters: lane j of lanes[b - 1] counts the bytes with v >> 4 == b seen at position
// j of a 16-byte step, for b = 1 .. 15; bin 0 is what is left of the step bytes. A lane holds at
// most 255 steps before it is emptied into the totals.
struct LaneCounters {
  __m128i lanes[15];
  unsigned steps = 0;
};

constexpr unsigned kMaxSteps = 255;

// Counts bins First + 1 .. First + Count over `steps` consecutive 16-byte steps. Works on a
// local copy of those lanes, which the compiler keeps in registers for the whole loop; with at
// most eight lanes at a time nothing spills.
template <int First, int Count>
inline void count_bins(LaneCounters& counters, const std::uint8_t* bytes, std::uint64_t steps) {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  __m128i local[Count];
  for (int b = 0; b < Count; ++b) local[b] = counters.lanes[First + b];
  for (std::uint64_t i = 0; i < steps; ++i, bytes += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i nibbles = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble);
    // Subtracting an all-ones comparison mask adds one to the lanes that match.
#pragma GCC unroll 8
    for (int b = 0; b < Count; ++b)
      local[b] = _mm_sub_epi8(
          local[b], _mm_cmpeq_epi8(nibbles, _mm_set1_epi8(static_cast<char>(First + b + 1))));
  }
  for (int b = 0; b < Count; ++b) counters.lanes[First + b] = local[b];
}

// Counts `steps` consecutive 16-byte steps (steps <= kMaxSteps - counters.steps).
inline void count_steps(LaneCounters& counters, const std::uint8_t* bytes, std::uint64_t steps) {
  count_bins<0, 7>(counters, bytes, steps);
  count_bins<7, 8>(counters, bytes, steps);
  counters.steps += static_cast<unsigned>(steps);
}

void empty_into(LaneCounters& counters, BinTotals& totals) {
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t upper_bins = 0;
  for (int b = 0; b < 15; ++b) {
    const __m128i sums = _mm_sad_epu8(counters.lanes[b], zero);
    const std::uint64_t count =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(sums, 8)));
    totals[b + 1] += count;
    upper_bins += count;
    counters.lanes[b] = zero;
  }
  totals[0] += std::uint64_t{counters.steps} * 16 - upper_bins;
  counters.steps = 0;
}

// Adds the bin counts of the rows y_begin .. y_end - 1, columns x_begin .. x_end - 1.
void count_area(Bytes picture, std::uint64_t stride, std::uint64_t x_begin, std::uint64_t x_end,
                std::uint64_t y_begin, std::uint64_t y_end, BinTotals& totals) {
  if (x_begin >= x_end || y_begin >= y_end) return;
  const std::uint64_t width = x_end - x_begin;
  const std::uint64_t row_steps = width / 16;
  LaneCounters counters;
  for (auto& lane : counters.lanes) lane = _mm_setzero_si128();
  for (std::uint64_t y = y_begin; y < y_end; ++y) {
    check_area(x_begin, y, width, 1, stride, picture.size(), "build_histograms");
    const std::uint8_t* row = picture.data() + y * stride + x_begin;
    for (std::uint64_t done = 0; done < row_steps;) {
      if (counters.steps == kMaxSteps) empty_into(counters, totals);
      const std::uint64_t steps =
          std::min<std::uint64_t>(row_steps - done, kMaxSteps - counters.steps);
      count_steps(counters, row + 16 * done, steps);
      done += steps;
    }
    for (std::uint64_t x = 16 * row_steps; x < width; ++x) ++totals[row[x] >> 4];
  }
  empty_into(counters, totals);
}

// First pixel of region column (or row) k of an axis of `size` pixels: the least x with
// floor(4x / size) >= k.
std::uint64_t region_start(std::uint64_t k, std::uint64_t size) {
  return (k * size + 3) / 4;
}

std::uint32_t saturate32(std::uint64_t count) {
  return count > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(count);
}

}  // namespace

bool has_regions(Bytes picture, std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && picture.size() >= std::uint64_t{width} * height;
}

RegionRowTotals count_region_row(Bytes picture, std::uint32_t width, std::uint32_t height,
                                 unsigned region_row) {
  RegionRowTotals totals{};
  for (std::uint64_t rx = 0; rx < 4; ++rx)
    count_area(picture, width, region_start(rx, width), region_start(rx + 1, width),
               region_start(region_row, height), region_start(region_row + 1, height), totals[rx]);
  return totals;
}

PictureHistograms histograms_from_region_rows(Bytes picture, std::uint32_t width,
                                              std::uint32_t height,
                                              const std::array<RegionRowTotals, 4>& rows) {
  PictureHistograms result;
  BinTotals global{};
  for (std::uint64_t ry = 0; ry < 4; ++ry) {
    for (std::uint64_t rx = 0; rx < 4; ++rx) {
      for (int b = 0; b < 16; ++b) {
        global[b] += rows[ry][rx][b];
        result.regional_histogram[(4 * ry + rx) * 16 + b] = saturate32(rows[ry][rx][b]);
      }
    }
  }
  count_area(picture, 0, std::uint64_t{width} * height, picture.size(), 0, 1, global);
  for (int b = 0; b < 16; ++b) result.global_histogram[b] = saturate32(global[b]);
  return result;
}

PictureHistograms count_histograms(Bytes picture, std::uint32_t width, std::uint32_t height) {
  if (has_regions(picture, width, height)) {
    std::array<RegionRowTotals, 4> rows;
    for (unsigned ry = 0; ry < 4; ++ry) rows[ry] = count_region_row(picture, width, height, ry);
    return histograms_from_region_rows(picture, width, height, rows);
  }
  PictureHistograms result;
  BinTotals global{};
  count_area(picture, 0, 0, picture.size(), 0, 1, global);
  for (int b = 0; b < 16; ++b) result.global_histogram[b] = saturate32(global[b]);
  return result;
}

}  // namespace tarnvel::detail
