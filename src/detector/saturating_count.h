#pragma once

// The detector's counters stop at their maximum instead of wrapping back to small values,
// which would restart the raise after a cut or renumber frames.

#include <cstdint>
#include <limits>

namespace tarnvel {

inline std::uint64_t saturating_increment(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

inline std::uint64_t saturating_double(std::uint64_t v) {
  return v > std::numeric_limits<std::uint64_t>::max() / 2
             ? std::numeric_limits<std::uint64_t>::max()
             : 2 * v;
}

}  // namespace tarnvel
