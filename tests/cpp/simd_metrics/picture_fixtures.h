#pragma once

// Small picture makers for the metric tests: noise, flat and periodic textures, shifted copies
// and planted block matches. Deterministic for a given seed.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/luma_frame.h"

namespace tarnvel::testing {

inline LumaFrame make_frame(std::uint32_t width, std::uint32_t height) {
  return LumaFrame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
}

inline LumaFrame noise_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                             int low = 0, int high = 255) {
  LumaFrame f = make_frame(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(low, high);
  for (auto& b : f.bytes) b = static_cast<std::uint8_t>(value(rng));
  return f;
}

inline LumaFrame flat_frame(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  LumaFrame f = make_frame(width, height);
  for (auto& b : f.bytes) b = value;
  return f;
}

// A random tile of period x period pixels repeated over the picture: every block at a multiple
// of the period looks the same, and displacements by multiples of the period match exactly.
inline LumaFrame tiled_frame(std::uint32_t width, std::uint32_t height, std::uint32_t period,
                             std::uint32_t seed, int low = 0, int high = 255) {
  const LumaFrame tile = noise_frame(period, period, seed, low, high);
  LumaFrame f = make_frame(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      f.bytes[std::size_t{y} * width + x] = tile.bytes[(y % period) * period + x % period];
  return f;
}

// A smooth diagonal gradient with a little noise: the kind of picture real footage gives, with
// near-ties between neighbouring displacements.
inline LumaFrame gradient_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  LumaFrame f = make_frame(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const int base = static_cast<int>((x * 255) / (width + 1) + (y * 255) / (height + 1)) / 2;
      f.bytes[std::size_t{y} * width + x] =
          static_cast<std::uint8_t>(std::clamp(base + noise(rng), 0, 255));
    }
  return f;
}

// `source` with its content moved `shift` pixels to the right; the uncovered left columns get
// noise.
inline LumaFrame shifted_right(const LumaFrame& source, std::uint32_t shift, std::uint32_t seed) {
  LumaFrame f = noise_frame(source.width, source.height, seed);
  for (std::uint32_t y = 0; y < source.height; ++y)
    for (std::uint32_t x = shift; x < source.width; ++x)
      f.bytes[std::size_t{y} * source.width + x] =
          source.bytes[std::size_t{y} * source.width + x - shift];
  return f;
}

// Copies the 16x16 block of `from` at (fx, fy) into `to` at (tx, ty); both share one width.
inline void copy_block(const LumaFrame& from, std::uint64_t fx, std::uint64_t fy, LumaFrame& to,
                       std::uint64_t tx, std::uint64_t ty) {
  for (std::uint64_t i = 0; i < 16; ++i)
    for (std::uint64_t j = 0; j < 16; ++j)
      to.bytes[(ty + i) * to.width + tx + j] = from.bytes[(fy + i) * from.width + fx + j];
}

}  // namespace tarnvel::testing
