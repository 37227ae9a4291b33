#include "simd_metrics/histogram_counting.h"

#include <emmintrin.h>

#include <array>
#include <limits>

#include "simd_metrics/index_check.h"

namespace tarnvel::detail {
namespace {

using BinTotals = std::array<std::uint64_t, 16>;

// Byte-lane counters of the 16 bins: lane j of counter b counts the bytes with v >> 4 == b
// seen at position j of a 16-byte step. A lane can take 255 steps before it must be emptied.
class NibbleCounters {
 public:
  NibbleCounters() {
    for (auto& c : counters_) c = _mm_setzero_si128();
  }

  void add(const std::uint8_t* bytes, BinTotals& totals) {
    if (steps_ == 255) empty_into(totals);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i nibbles = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
    // Subtracting an all-ones comparison mask adds one to the lanes that match.
#pragma GCC unroll 16
    for (int b = 0; b < 16; ++b)
      counters_[b] =
          _mm_sub_epi8(counters_[b], _mm_cmpeq_epi8(nibbles, _mm_set1_epi8(static_cast<char>(b))));
    ++steps_;
  }

  void empty_into(BinTotals& totals) {
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int b = 0; b < 16; ++b) {
      const __m128i sums = _mm_sad_epu8(counters_[b], zero);
      totals[b] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                   static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(sums, 8)));
      counters_[b] = zero;
    }
    steps_ = 0;
  }

 private:
  __m128i counters_[16];
  unsigned steps_ = 0;
};

// Adds the bin counts of the rows y_begin .. y_end - 1, columns x_begin .. x_end - 1.
void count_area(Bytes picture, std::uint64_t stride, std::uint64_t x_begin, std::uint64_t x_end,
                std::uint64_t y_begin, std::uint64_t y_end, BinTotals& totals) {
  if (x_begin >= x_end || y_begin >= y_end) return;
  const std::uint64_t width = x_end - x_begin;
  const std::uint64_t vector_end = width - width % 16;
  NibbleCounters counters;
  for (std::uint64_t y = y_begin; y < y_end; ++y) {
    check_area(x_begin, y, width, 1, stride, picture.size(), "build_histograms");
    const std::uint8_t* row = picture.data() + y * stride + x_begin;
    for (std::uint64_t x = 0; x < vector_end; x += 16) counters.add(row + x, totals);
    for (std::uint64_t x = vector_end; x < width; ++x) ++totals[row[x] >> 4];
  }
  counters.empty_into(totals);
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

PictureHistograms count_histograms(Bytes picture, std::uint32_t width, std::uint32_t height) {
  PictureHistograms result;
  const std::uint64_t area = std::uint64_t{width} * height;
  BinTotals global{};
  if (width == 0 || height == 0 || picture.size() < area) {
    count_area(picture, 0, 0, picture.size(), 0, 1, global);
  } else {
    for (std::uint64_t ry = 0; ry < 4; ++ry) {
      for (std::uint64_t rx = 0; rx < 4; ++rx) {
        BinTotals region{};
        count_area(picture, width, region_start(rx, width), region_start(rx + 1, width),
                   region_start(ry, height), region_start(ry + 1, height), region);
        for (int b = 0; b < 16; ++b) {
          global[b] += region[b];
          result.regional_histogram[(4 * ry + rx) * 16 + b] = saturate32(region[b]);
        }
      }
    }
    count_area(picture, 0, area, picture.size(), 0, 1, global);
  }
  for (int b = 0; b < 16; ++b) result.global_histogram[b] = saturate32(global[b]);
  return result;
}

}  // namespace tarnvel::detail
