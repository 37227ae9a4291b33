/*
 * Finds, for each of the four 16x16 blocks of a 32x32 group, the displacement with the smallest
 * SAD by trying every position of the search window. The current blocks are first packed into
 * aligned storage; each window position is then offered to all four, and each block keeps its own
 * best match. The blocks share the scan but may end with different displacements.
 */
#pragma once

// Benchmark-only baseline: the group search the library used before its search rejected
// candidates by lower bounds. Every candidate's SAD is read row by row and given up only once
// its first rows (checked every four) reach the block's best. Same results as search_group.

#include <cstdint>

#include "simd_metrics/index_check.h"
#include "simd_metrics/kernels.h"
#include "simd_metrics/search_window.h"
#include "simd_metrics/sse2.h"

namespace tarnvel::bench {

namespace partial_sad_detail {

using detail::horizontal_sum;
using detail::load16;

// The aligned loads and stores used on these rows fault on an address that is not a multiple of
// 16, hence the alignas.
struct alignas(16) PackedBlock {
  std::uint8_t rows[16][16];
};

inline void pack_block(const std::uint8_t* block, std::size_t stride, PackedBlock& packed) {
  for (int i = 0; i < 16; ++i)
    _mm_store_si128(reinterpret_cast<__m128i*>(packed.rows[i]), load16(block + i * stride));
}

template <int First>
inline std::uint32_t sad_four_rows(const PackedBlock& current, const std::uint8_t* reference,
                                   std::size_t stride) {
  // _mm_sad_epu8 leaves two sums, one per eight bytes, each at most 2040. Four rows reach at most
  // 16,320 in total, so 32-bit additions cannot overflow.
  const auto row = [&](int i) {
    return _mm_sad_epu8(load16(reference + (First + i) * stride),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(current.rows[First + i])));
  };
  return horizontal_sum(
      _mm_add_epi32(_mm_add_epi32(row(0), row(1)), _mm_add_epi32(row(2), row(3))));
}

inline void offer_candidate(BlockMatch& best, const PackedBlock& current,
                            const std::uint8_t* reference, std::size_t stride, std::int32_t dx,
                            std::int32_t dy) {
  std::uint32_t sad = sad_four_rows<0>(current, reference, stride);
  // A SAD only grows as rows are added, so a partial sum that has reached the best cannot end
  // below it: with a best of 900, a first sum of 950 saves twelve rows. Equality also gives up, so
  // on a tie the candidate offered first stays.
  if (sad >= best.sad) return;
  sad += sad_four_rows<4>(current, reference, stride);
  if (sad >= best.sad) return;
  sad += sad_four_rows<8>(current, reference, stride);
  if (sad >= best.sad) return;
  sad += sad_four_rows<12>(current, reference, stride);
  if (sad < best.sad) best = BlockMatch{sad, dx, dy};
}

}  // namespace partial_sad_detail

inline GroupMatch partial_sad_search_group(const SearchArea& area, std::uint64_t x0,
                                           std::uint64_t y0) {
  using namespace partial_sad_detail;
  const Bytes reference = area.reference, current = area.current;
  const std::uint64_t stride = area.stride;
  GroupMatch best{};
  const detail::SearchWindow w = detail::search_window(area, x0, y0);
  if (w.empty()) return best;
  detail::check_area(x0, y0, 32, 32, stride, current.size(), "search_group");
  // The last candidate reaches furthest into the reference, so checking its 32x32 area covers the
  // ends of all the others.
  detail::check_area(static_cast<std::uint64_t>(w.xc + w.dx_last),
                     static_cast<std::uint64_t>(w.yc + w.dy_last), 32, 32, stride, reference.size(),
                     "search_group");
  const std::uint8_t* group = current.data() + y0 * stride + x0;
  PackedBlock blocks[4];
  pack_block(group, stride, blocks[0]);
  pack_block(group + 16, stride, blocks[1]);
  pack_block(group + 16 * stride, stride, blocks[2]);
  pack_block(group + 16 * stride + 16, stride, blocks[3]);
  const std::size_t down = 16 * stride;
  // The scan order, dy outside and dx inside, both ascending, decides which of several equal SADs
  // wins.
  for (std::int64_t dy = w.dy_first; dy <= w.dy_last; ++dy) {
    const std::uint8_t* row = reference.data() + static_cast<std::uint64_t>(w.yc + dy) * stride;
    for (std::int64_t dx = w.dx_first; dx <= w.dx_last; ++dx) {
      const std::uint8_t* candidate = row + (w.xc + dx);
      const auto cdx = static_cast<std::int32_t>(dx), cdy = static_cast<std::int32_t>(dy);
      offer_candidate(best[0], blocks[0], candidate, stride, cdx, cdy);
      offer_candidate(best[1], blocks[1], candidate + 16, stride, cdx, cdy);
      offer_candidate(best[2], blocks[2], candidate + down, stride, cdx, cdy);
      offer_candidate(best[3], blocks[3], candidate + down + 16, stride, cdx, cdy);
    }
  }
  return best;
}

}  // namespace tarnvel::bench
