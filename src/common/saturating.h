#pragma once

// Unsigned arithmetic that stops at the type's maximum instead of wrapping. Every count and sum
// of the metrics uses it, and so do the detector's counters, which would otherwise restart the
// raise after a cut or renumber frames.

#include <cstdint>
#include <limits>

namespace tarnvel {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint32_t saturating_add32(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

inline std::uint64_t saturating_increment(std::uint64_t v) {
  return saturating_add(v, 1);
}

inline std::uint64_t saturating_double(std::uint64_t v) {
  return saturating_add(v, v);
}

}  // namespace tarnvel
