// SSE2 versions of the block and picture kernels. Each returns exactly the integers of its
// plain loop in kernels_scalar.cpp; psadbw gives the exact sum of 16 absolute byte
// differences, so blocks, deviations and picture differences need no widening steps. The
// searches are in fast_search.cpp.

#include "simd_metrics/kernels.h"

#include <algorithm>
#include <cstdint>

#include "simd_metrics/fast_search.h"
#include "simd_metrics/histogram_counting.h"
#include "simd_metrics/index_check.h"
#include "simd_metrics/sse2.h"

namespace tarnvel {
namespace {

using detail::check_area;
using detail::horizontal_sum;
using detail::load16;

// SAD of `Rows` rows of 16 bytes whose every byte the caller has already checked.
template <int Rows>
inline std::uint32_t sad_rows(const std::uint8_t* current, const std::uint8_t* reference,
                              std::size_t stride) {
  // Rows are consumed in pairs, so Rows must be even; an odd count would read one row past the
  // checked block. Even and odd rows keep separate sums, which lets the additions of one pair
  // proceed without waiting on each other.
  __m128i even = _mm_setzero_si128();
  __m128i odd = _mm_setzero_si128();
  for (int i = 0; i < Rows; i += 2) {
    even = _mm_add_epi32(even, _mm_sad_epu8(load16(current), load16(reference)));
    odd = _mm_add_epi32(odd, _mm_sad_epu8(load16(current + stride), load16(reference + stride)));
    current += 2 * stride;
    reference += 2 * stride;
  }
  // With 16 rows a 64-bit lane reaches at most 16 * 8 * 255 = 32640, so 32-bit additions never
  // carry and the whole SAD is at most 65280.
  return horizontal_sum(_mm_add_epi32(even, odd));
}

}  // namespace

std::uint32_t block_sad(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t cx,
                        std::uint64_t cy, std::uint64_t rx, std::uint64_t ry) {
  // Both blocks are checked before any pointer is formed, because sad_rows does no checking. At
  // position (0, 0) with stride 64 the index tested is 15 * 64 + 15 = 975, the block's last byte.
  check_area(cx, cy, 16, 16, stride, current.size(), "block_sad");
  check_area(rx, ry, 16, 16, stride, reference.size(), "block_sad");
  return sad_rows<16>(current.data() + cy * stride + cx, reference.data() + ry * stride + rx,
                      stride);
}

std::uint32_t block_deviation(Bytes picture, std::uint64_t stride, std::uint64_t x,
                              std::uint64_t y) {
  check_area(x, y, 16, 16, stride, picture.size(), "block_deviation");
  const std::uint8_t* block = picture.data() + y * stride + x;
  // The pixel sum is at most 65280, so the 32-bit sums of the definition never saturate.
  const __m128i zero = _mm_setzero_si128();
  // The absolute difference from zero is the byte itself, so psadbw against zero adds up the
  // pixels.
  __m128i sum = zero;
  for (int i = 0; i < 16; ++i)
    sum = _mm_add_epi32(sum, _mm_sad_epu8(load16(block + i * stride), zero));
  // The shift divides by the 256 pixels and rounds down; the largest sum, 65280, gives 255, so the
  // mean always fits in a byte.
  const std::uint32_t mean = horizontal_sum(sum) >> 8;
  // The cast keeps the bit pattern: a mean of 200 becomes byte 0xC8, which psadbw reads as
  // unsigned 200 again.
  const __m128i mean_bytes = _mm_set1_epi8(static_cast<char>(mean));
  __m128i deviation = zero;
  for (int i = 0; i < 16; ++i)
    deviation = _mm_add_epi32(deviation, _mm_sad_epu8(load16(block + i * stride), mean_bytes));
  return horizontal_sum(deviation);
}

BlockMatch search_block(const SearchArea& area, std::uint64_t x0, std::uint64_t y0) {
  return detail::fast_search_block(area, x0, y0);
}

GroupMatch search_group(const SearchArea& area, std::uint64_t x0, std::uint64_t y0) {
  return detail::fast_search_group(area, x0, y0);
}

std::vector<std::uint64_t> group_origins(std::uint64_t block_count) {
  // With fewer than three blocks there is no group. Three blocks would give m = 0 below, so that
  // case is answered separately with the one origin 1.
  if (block_count < 3) return {};
  if (block_count == 3) return {1};
  const std::uint64_t rest = block_count - 3;
  // Half of rest, rounded up. Eight blocks give rest 5 and m 3, hence origins 1, 3 and 5; the
  // groups cover blocks 1 to 6 without overlap, leaving out the first and last block.
  const std::uint64_t m = rest - rest / 2;
  std::vector<std::uint64_t> origins;
  origins.reserve(m);
  for (std::uint64_t i = 0; i < m; ++i) origins.push_back(2 * i + 1);
  return origins;
}

std::uint64_t abs_diff_sum(Bytes a, Bytes b) {
  // The loops take their bound from a alone and index both spans with it, so unequal lengths must
  // stop here.
  if (a.size() != b.size())
    programming_error("abs_diff_sum", "inputs of different lengths");
  const std::size_t n = a.size();
  const std::uint8_t* pa = a.data();
  const std::uint8_t* pb = b.data();
  // psadbw lanes hold at most 2040 per step; 64-bit lanes cannot overflow for any real size.
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
  __m128i acc2 = _mm_setzero_si128(), acc3 = _mm_setzero_si128();
  std::size_t i = 0;
  // Four accumulators keep the additions of one step independent of each other. For n = 100 this
  // loop takes 64 bytes, the next one 32, and the scalar tail the last 4.
  for (; i + 64 <= n; i += 64) {
    acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load16(pa + i), load16(pb + i)));
    acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(load16(pa + i + 16), load16(pb + i + 16)));
    acc2 = _mm_add_epi64(acc2, _mm_sad_epu8(load16(pa + i + 32), load16(pb + i + 32)));
    acc3 = _mm_add_epi64(acc3, _mm_sad_epu8(load16(pa + i + 48), load16(pb + i + 48)));
  }
  for (; i + 16 <= n; i += 16)
    acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(load16(pa + i), load16(pb + i)));
  const __m128i acc = _mm_add_epi64(_mm_add_epi64(acc0, acc1), _mm_add_epi64(acc2, acc3));
  std::uint64_t total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
                        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(acc, 8)));
  // At most 15 bytes remain. Subtracting the smaller from the larger keeps the difference
  // nonnegative before it is widened to the unsigned total.
  for (; i < n; ++i) total += pa[i] > pb[i] ? pa[i] - pb[i] : pb[i] - pa[i];
  return total;
}

std::uint64_t histogram_intersection(std::span<const std::uint32_t> a,
                                     std::span<const std::uint32_t> b) {
  if (a.size() != b.size())
    programming_error("histogram_intersection", "inputs of different lengths");
  const std::size_t n = a.size();
  // SSE2 has no unsigned 32-bit minimum: flip the sign bits, compare signed, select.
  const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Unaligned loads are needed, since a span of 32-bit counters promises only 4-byte alignment.
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
    // Without the flip, 0x80000000 would compare as negative and so below 1; flipped, the two
    // become the lowest signed value and the one above it, which order correctly.
    const __m128i a_greater = _mm_cmpgt_epi32(_mm_xor_si128(va, sign), _mm_xor_si128(vb, sign));
    // The mask is all ones where a is greater: those lanes take b, the others take a, so equal
    // values give the same result either way.
    const __m128i low = _mm_or_si128(_mm_and_si128(a_greater, vb), _mm_andnot_si128(a_greater, va));
    // Interleaving with zero widens each minimum to 64 bits before it is added, because even two
    // large counters can exceed 32 bits together.
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(low, zero));
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(low, zero));
  }
  std::uint64_t total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
                        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(acc, 8)));
  for (; i < n; ++i) total += std::min(a[i], b[i]);
  return total;
}

PictureHistograms build_histograms(Bytes picture, std::uint32_t width, std::uint32_t height) {
  return detail::count_histograms(picture, width, height);
}

}  // namespace tarnvel
