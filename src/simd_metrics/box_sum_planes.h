#pragma once

// Exact 8x8 box sums of a reference rectangle, laid out for the fast group search's box bound.

#include <cstddef>
#include <cstdint>

#include "simd_metrics/scratch_vector.h"

namespace tarnvel::detail {

// The sums (u16, at most 64 * 255 = 16320) at every pixel of the rectangle whose box fits in
// it, stored by column phase: at(x, y)[i] is the sum of the box whose top-left pixel is
// (x + 8i, y), so the four boxes across a 32-pixel group lie in consecutive lanes.
class BoxSumPlanes {
 public:
  // `origin` points at the rectangle's top-left pixel (x_lo, y_lo) of a picture with `stride`;
  // the caller has checked that the whole rectangle lies inside the picture. width, height >= 8.
  // Allocates only when the planes have less room than the rectangle needs (see reserve).
  void build(const std::uint8_t* origin, std::size_t stride, std::int64_t x_lo, std::int64_t y_lo,
             std::size_t width, std::size_t height);

  // Makes room for any rectangle of at most width x height pixels (width, height >= 8), so that
  // building one later allocates nothing: scratch that a thread is handed ready-made.
  void reserve(std::size_t width, std::size_t height);

  const std::uint16_t* at(std::int64_t x, std::int64_t y) const {
    const auto rel = static_cast<std::size_t>(x - x_lo_);
    const auto row = static_cast<std::size_t>(y - y_lo_);
    return sums_.data() + ((rel & 7) * rows_ + row) * pitch_ + (rel >> 3);
  }
  std::size_t pitch() const { return pitch_; }

 private:
  ScratchVector<std::uint16_t> sums_;
  std::int64_t x_lo_ = 0, y_lo_ = 0;
  std::size_t rows_ = 0, pitch_ = 0;
};

}  // namespace tarnvel::detail
