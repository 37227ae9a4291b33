// Plain loops that state each kernel's result directly; the vector kernels are tested
// against them.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "common/saturating.h"
#include "simd_metrics/index_check.h"
#include "simd_metrics/kernels.h"
#include "simd_metrics/search_window.h"

namespace tarnvel::scalar {
namespace {

using detail::check_area;

std::uint32_t abs_diff(std::uint8_t a, std::uint8_t b) {
  return a > b ? static_cast<std::uint32_t>(a - b) : static_cast<std::uint32_t>(b - a);
}

// A full counter stays at 4294967295 instead of wrapping to zero.
void increment_saturating(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Candidate scan shared by the block and the group search: calls visit(rx, ry, dx, dy) for
// each candidate in scan order.
template <class Visit>
void scan_window(const SearchArea& area, std::uint64_t x0, std::uint64_t y0, Visit visit) {
  // A negative range gives a first displacement above the last one, so the loops below never call
  // visit.
  const detail::SearchWindow w = detail::search_window(area, x0, y0);
  // The order matters: dy is the outer loop and dx the inner one, both ascending, and
  // keep_if_better settles ties by whichever candidate comes first.
  for (std::int64_t dy = w.dy_first; dy <= w.dy_last; ++dy) {
    for (std::int64_t dx = w.dx_first; dx <= w.dx_last; ++dx) {
      const std::int64_t rx = detail::reference_coordinate(w.xc, dx);
      const std::int64_t ry = detail::reference_coordinate(w.yc, dy);
      // Keeps the unsigned casts below from turning a negative coordinate into a huge one.
      if (rx < 0 || ry < 0) continue;
      visit(static_cast<std::uint64_t>(rx), static_cast<std::uint64_t>(ry),
            static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
    }
  }
}

void keep_if_better(BlockMatch& best, std::uint32_t sad, std::int32_t dx, std::int32_t dy) {
  // The strict comparison keeps the earliest of equal candidates: if (-1, 0) and later (2, 0) both
  // give 40, (-1, 0) stays. The starting SAD of 0xFFFFFFFF loses to any real one, which is at most
  // 65280.
  if (sad < best.sad) best = BlockMatch{sad, dx, dy};
}

}  // namespace

std::uint32_t block_sad(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t cx,
                        std::uint64_t cy, std::uint64_t rx, std::uint64_t ry) {
  std::uint32_t total = 0;
  for (std::uint64_t i = 0; i < 16; ++i) {
    // Each row is checked as a 16x1 area before its pointer is formed, so the inner loop can read
    // without further tests.
    check_area(cx, cy + i, 16, 1, stride, current.size(), "block_sad");
    check_area(rx, ry + i, 16, 1, stride, reference.size(), "block_sad");
    const std::uint8_t* c = current.data() + (cy + i) * stride + cx;
    const std::uint8_t* p = reference.data() + (ry + i) * stride + rx;
    for (int j = 0; j < 16; ++j) total += abs_diff(c[j], p[j]);
  }
  return total;
}

std::uint32_t block_deviation(Bytes picture, std::uint64_t stride, std::uint64_t x,
                              std::uint64_t y) {
  // All 16 rows are checked up front; both passes below rely on this and read unchecked.
  for (std::uint64_t i = 0; i < 16; ++i)
    check_area(x, y + i, 16, 1, stride, picture.size(), "block_deviation");
  std::uint32_t sum = 0;
  for (std::uint64_t i = 0; i < 16; ++i) {
    const std::uint8_t* row = picture.data() + (y + i) * stride + x;
    for (int j = 0; j < 16; ++j) sum = saturating_add32(sum, row[j]);
  }
  // Division by 256, rounded down: a sum of 1000 gives a mean of 3. The second pass needs this
  // value, so the pixels are read twice.
  const std::uint32_t mean = sum >> 8;
  std::uint32_t deviation = 0;
  for (std::uint64_t i = 0; i < 16; ++i) {
    const std::uint8_t* row = picture.data() + (y + i) * stride + x;
    for (int j = 0; j < 16; ++j) {
      const std::uint32_t v = row[j];
      deviation = saturating_add32(deviation, v > mean ? v - mean : mean - v);
    }
  }
  return deviation;
}

BlockMatch search_block(const SearchArea& a, std::uint64_t x0, std::uint64_t y0) {
  // Returned unchanged, with SAD 0xFFFFFFFF and displacement (0, 0), when the window holds no
  // candidate.
  BlockMatch best;
  scan_window(a, x0, y0, [&](std::uint64_t rx, std::uint64_t ry, std::int32_t dx, std::int32_t dy) {
    keep_if_better(best, block_sad(a.reference, a.current, a.stride, x0, y0, rx, ry), dx, dy);
  });
  return best;
}

GroupMatch search_group(const SearchArea& a, std::uint64_t x0, std::uint64_t y0) {
  GroupMatch best{};
  scan_window(a, x0, y0, [&](std::uint64_t rx, std::uint64_t ry, std::int32_t dx, std::int32_t dy) {
    for (int b = 0; b < 4; ++b) {
      // The same offset is added to the current and the reference position, so all four blocks are
      // tried at one shared displacement, yet each keeps its own best. For b = 3 both positions
      // move by (16, 16).
      const std::uint64_t ox = kGroupBlockOffsets[b][0], oy = kGroupBlockOffsets[b][1];
      const std::uint32_t sad =
          block_sad(a.reference, a.current, a.stride, x0 + ox, y0 + oy, rx + ox, ry + oy);
      keep_if_better(best[b], sad, dx, dy);
    }
  });
  return best;
}

std::uint64_t abs_diff_sum(Bytes a, Bytes b) {
  if (a.size() != b.size())
    programming_error("abs_diff_sum", "inputs of different lengths");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) total += abs_diff(a[i], b[i]);
  return total;
}

PictureHistograms build_histograms(Bytes picture, std::uint32_t width, std::uint32_t height) {
  PictureHistograms h;
  // Counts every byte, including those beyond width * height, and runs before the early return, so
  // the global bins are filled even when the regional ones stay zero.
  for (const std::uint8_t v : picture) increment_saturating(h.global_histogram[v >> 4]);
  // One factor is widened first; 70000 * 70000 = 4900000000 would not fit in 32 bits.
  const std::uint64_t area = std::uint64_t{width} * height;
  // Zero dimensions or a picture shorter than its area leave the regional bins at zero.
  if (width == 0 || height == 0 || picture.size() < area) return h;
  for (std::uint64_t y = 0; y < height; ++y) {
    check_area(0, y, width, 1, width, picture.size(), "build_histograms");
    // Multiplying before dividing spreads uneven heights: with height 10, rows 0-2, 3-4, 5-7 and
    // 8-9 form region rows 0 to 3. Since y is below height, the result never reaches 4.
    const std::uint64_t region_row = 4 * y / height;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t region = 4 * region_row + 4 * x / width;
      // Each region owns 16 consecutive bins. A pixel of 200 in region 6 falls in bin 12 and is
      // counted at 6 * 16 + 12 = 108; the highest index is 15 * 16 + 15 = 255.
      increment_saturating(h.regional_histogram[region * 16 + (picture[y * width + x] >> 4)]);
    }
  }
  return h;
}

std::uint64_t histogram_intersection(std::span<const std::uint32_t> a,
                                     std::span<const std::uint32_t> b) {
  if (a.size() != b.size())
    programming_error("histogram_intersection", "inputs of different lengths");
  std::uint64_t total = 0;
  // The minima are 32-bit but the total is 64-bit, so their sum can pass the 32-bit maximum
  // without wrapping.
  for (std::size_t i = 0; i < a.size(); ++i) total += std::min(a[i], b[i]);
  return total;
}

}  // namespace tarnvel::scalar
