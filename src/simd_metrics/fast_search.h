#pragma once

// The exact fast displacement search behind search_block and search_group. It visits the same
// window in the same order and keeps the same first least SAD per block as the plain search in
// namespace scalar, but rejects most candidates from cheap lower bounds of their SAD before
// reading their pixels (see fast_search.cpp for the bounds and the rule that keeps ties exact).

#include <cstddef>
#include <cstdint>
#include <span>

#include "simd_metrics/box_sum_planes.h"
#include "simd_metrics/kernels.h"

namespace tarnvel::detail {

// Where the block-candidate pairs of a search ended, for benchmarks: every pair of the scan but
// each block's probe is counted in `pairs` and in exactly one of the three fields after `probes`.
struct SearchStats {
  std::uint64_t pairs = 0;             // block-candidate pairs of the scan, probes left out
  std::uint64_t probes = 0;            // full SADs measured before the scan (zero, hint)
  std::uint64_t box_rejected = 0;      // dropped by the 8x8-sum bound
  std::uint64_t partial_rejected = 0;  // dropped after 4, 8 or 12 rows of their SAD
  std::uint64_t completed = 0;         // SAD read to the end
  std::uint64_t rows_read = 0;         // 16-pixel rows of SAD read, probes included

  SearchStats& operator+=(const SearchStats& o);
};

// Which rejection stages a search runs. Both give the same results. The frame metrics run the
// box sums on wide rows and the partial SADs alone on narrow ones (stages_for_row).
enum class SearchStages {
  PartialSad,  // probe, then each candidate's SAD stopped once it cannot win
  BoxSums,     // groups: probe, the exact 8x8-sum bound, then the four blocks' SADs in step;
               // a single block searches as with PartialSad
};

// The stages the frame metrics run for a row of `groups` groups: the box sums pay for their
// per-row planes on wide rows (full HD has 59 groups a row) but not on the default 160x90 (4).
inline SearchStages stages_for_row(std::size_t groups) {
  return groups >= 16 ? SearchStages::BoxSums : SearchStages::PartialSad;
}

BlockMatch fast_search_block(const SearchArea& area, std::uint64_t x0, std::uint64_t y0,
                             SearchStats* stats = nullptr,
                             SearchStages stages = SearchStages::PartialSad);

GroupMatch fast_search_group(const SearchArea& area, std::uint64_t x0, std::uint64_t y0,
                             SearchStats* stats = nullptr,
                             SearchStages stages = SearchStages::PartialSad);

// search_group of every group of one row: the groups at (x_positions[i], y0), results into
// matches[i] (both spans of equal length). The reference box sums are built once for the row,
// into `boxes`, which allocates only when it has less room than the row needs: scratch kept by
// the caller, reserved beforehand where the search must not allocate (on the worker pool).
void search_group_row(const SearchArea& area, std::span<const std::uint64_t> x_positions,
                      std::uint64_t y0, std::span<GroupMatch> matches, BoxSumPlanes& boxes,
                      SearchStats* stats = nullptr,
                      SearchStages stages = SearchStages::PartialSad);

// The same with box sums of its own.
void search_group_row(const SearchArea& area, std::span<const std::uint64_t> x_positions,
                      std::uint64_t y0, std::span<GroupMatch> matches,
                      SearchStats* stats = nullptr,
                      SearchStages stages = SearchStages::PartialSad);

}  // namespace tarnvel::detail
