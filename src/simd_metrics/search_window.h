#pragma once

// The displacement window shared by the single-block and the group search, computed in 64-bit
// signed arithmetic so that extreme positions, limits and ranges cannot overflow.

#include <algorithm>
#include <cstdint>

#include "simd_metrics/kernels.h"

namespace tarnvel::detail {

inline constexpr std::int64_t kInt32Max = 2147483647;

struct SearchWindow {
  std::int64_t xc = 0;  // x0 clamped to the 32-bit range, origin of the reference positions
  std::int64_t yc = 0;
  std::int64_t dx_first = 0, dx_last = -1;  // inclusive ranges; empty when first > last
  std::int64_t dy_first = 0, dy_last = -1;

  bool empty() const { return dx_first > dx_last || dy_first > dy_last; }
};

// The window of the block or group at (x0, y0) in `area`.
inline SearchWindow search_window(const SearchArea& area, std::uint64_t x0, std::uint64_t y0) {
  const std::int32_t r = area.range;
  const auto upper = [r](std::uint64_t limit, std::uint64_t origin) {
    const std::uint64_t room = limit > origin ? limit - origin : 0;
    const std::int64_t clamped =
        static_cast<std::int64_t>(std::min<std::uint64_t>(room, kInt32Max));
    return std::min<std::int64_t>(clamped, r);
  };
  SearchWindow w;
  w.xc = static_cast<std::int64_t>(std::min<std::uint64_t>(x0, kInt32Max));
  w.yc = static_cast<std::int64_t>(std::min<std::uint64_t>(y0, kInt32Max));
  const std::int64_t minus_r = -static_cast<std::int64_t>(r);
  w.dx_first = std::max(-w.xc, minus_r);
  w.dx_last = upper(area.limit_x, x0);
  w.dy_first = std::max(-w.yc, minus_r);
  w.dy_last = upper(area.limit_y, y0);
  return w;
}

// Reference coordinate of a candidate: origin + displacement, saturated to the 32-bit range.
inline std::int64_t reference_coordinate(std::int64_t origin, std::int64_t displacement) {
  return std::clamp<std::int64_t>(origin + displacement, -kInt32Max - 1, kInt32Max);
}

}  // namespace tarnvel::detail
