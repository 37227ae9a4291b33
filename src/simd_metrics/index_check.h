#pragma once

// Cheap guards for pixel indices. A failed check means a caller handed a kernel a position
// outside its picture: a programming error, so the process stops instead of reading outside
// the buffer. Kernels check the extreme index of a block, row or window once; every other
// index they read lies between zero and that extreme.

#include <cstdint>
#include <limits>

#include "common/programming_error.h"

namespace tarnvel::detail {

[[noreturn]] inline void index_outside_picture(const char* kernel) {
  programming_error(kernel, "index outside the picture");
}

inline constexpr std::uint64_t kIndexOverflow = std::numeric_limits<std::uint64_t>::max();

// row * stride + column, or kIndexOverflow when that does not fit in 64 bits (it can never be
// a valid index then, since no picture has 2^64 bytes).
inline std::uint64_t pixel_index(std::uint64_t row, std::uint64_t stride, std::uint64_t column) {
#if defined(__GNUC__) || defined(__clang__)
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(row, stride, &offset)) return kIndexOverflow;
  if (__builtin_add_overflow(offset, column, &offset)) return kIndexOverflow;
  return offset;
#else
  if (stride != 0 && row > kIndexOverflow / stride) return kIndexOverflow;
  const std::uint64_t offset = row * stride;
  return column > kIndexOverflow - offset ? kIndexOverflow : offset + column;
#endif
}

// Stops the process unless `index` addresses a byte of a picture of `length` bytes.
inline void check_index(std::uint64_t index, std::uint64_t length, const char* kernel) {
  if (index >= length) [[unlikely]]
    index_outside_picture(kernel);
}

// Stops the process unless the rectangle of `width` x `height` pixels (both >= 1) at
// (x, y) lies inside a picture of `length` bytes with the given stride.
inline void check_area(std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height,
                       std::uint64_t stride, std::uint64_t length, const char* kernel) {
  const std::uint64_t last_row = y + (height - 1);
  const std::uint64_t last_column = x + (width - 1);
  if (last_row < y || last_column < x) [[unlikely]]
    index_outside_picture(kernel);
  check_index(pixel_index(last_row, stride, last_column), length, kernel);
}

}  // namespace tarnvel::detail
