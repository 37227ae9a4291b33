#pragma once

// One fuzz case for the metric kernels: two pictures and a set of positions built from arbitrary
// bytes. Every twin of the kernel table must give exactly the integers of its scalar reference
// (the fast searches included), and the motion measurement must not depend on how it is
// scheduled. Shared by the fuzz target and by
// the test that replays the saved corpus.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/luma_frame.h"
#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "support/fuzz_input.h"
#include "support/kernel_table.h"

namespace tarnvel::fuzz {

namespace kernel_check_detail {

inline constexpr std::uint64_t kMaxWidth = 2100;
inline constexpr std::uint64_t kMaxArea = kMaxWidth * 64;

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline std::string compare_metrics(const FrameMetrics& a, const FrameMetrics& b) {
  const bool same = same_bits(a.motion_score, b.motion_score) && a.intra_blocks == b.intra_blocks &&
                    a.block_count == b.block_count && a.inter_cost == b.inter_cost &&
                    a.intra_cost == b.intra_cost &&
                    same_bits(a.global_hist_diff, b.global_hist_diff) &&
                    same_bits(a.regional_hist_diff, b.regional_hist_diff) &&
                    same_bits(a.median_region_diff, b.median_region_diff) &&
                    same_bits(a.pixel_diff, b.pixel_diff);
  if (same) return {};
  return cat("measure_frame depends on scheduling: sequential (score ", a.motion_score, ", intra ",
             a.intra_blocks, ", inter ", a.inter_cost, ", intra cost ", a.intra_cost,
             ") vs parallel (score ", b.motion_score, ", intra ", b.intra_blocks, ", inter ",
             b.inter_cost, ", intra cost ", b.intra_cost, ")");
}

}  // namespace kernel_check_detail

// Empty when every comparison agrees; otherwise a description of the first disagreement.
inline std::string check_kernels(std::span<const std::uint8_t> data) {
  using namespace kernel_check_detail;
  FuzzInput in(data);

  // Widths up to 2100 pixels, so that rows reach the 16 groups (529 pixels and more) from which
  // the search builds its box sums and the pool takes rows in pieces; the area is capped, and
  // up to 1680 pixels the height goes to 80 as for narrow pictures.
  const std::uint32_t width = static_cast<std::uint32_t>(in.in_range(16, kMaxWidth));
  const std::uint32_t height = static_cast<std::uint32_t>(
      in.in_range(16, std::clamp<std::uint64_t>(kMaxArea / width, 16, 80)));
  const std::size_t n = std::size_t{width} * height;
  const std::int32_t range = static_cast<std::int32_t>(in.in_range(0, 8));
  const std::uint8_t shape = in.u8();

  // The reference comes from the data; the current picture is a shifted, lightly disturbed copy
  // of it, so the searches see exact and near matches, not only noise.
  std::vector<std::uint8_t> reference(n), current(n);
  const auto pixels = in.rest();
  for (std::size_t i = 0; i < n; ++i) {
    reference[i] = pixels.empty() ? 0 : pixels[i % pixels.size()];
  }
  const int shift_x = (shape & 7) - 4;
  const int shift_y = ((shape >> 3) & 7) - 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto sx = std::clamp<std::int64_t>(std::int64_t{x} + shift_x, 0, width - 1);
      const auto sy = std::clamp<std::int64_t>(std::int64_t{y} + shift_y, 0, height - 1);
      std::uint8_t v = reference[sy * width + sx];
      if ((shape & 0x40) && ((x * 7 + y * 13) % 17 == 0)) v = static_cast<std::uint8_t>(v ^ 0x5a);
      current[y * width + x] = v;
    }
  }
  if (shape & 0x80) std::fill(current.begin(), current.begin() + n / 3, std::uint8_t{255});

  const Bytes ref(reference), cur(current);
  // Positions are spread over the picture deterministically from the pixels, so that every
  // corner and edge gets visited across the corpus.
  FuzzInput pos(pixels);
  std::vector<std::uint32_t> counts_a(pos.in_range(0, 300)), counts_b(counts_a.size());
  for (std::size_t i = 0; i < counts_a.size(); ++i) {
    // Large counters too, so the 64-bit sum and unsigned minimum are exercised.
    counts_a[i] = (i & 1) ? pos.u32() : pos.u8();
    counts_b[i] = (i & 2) ? pos.u32() : pos.u16();
  }
  // Every twin of the kernel table on several cases of these pictures: block positions
  // anywhere, and group positions (for the group and row searches) where a group fits.
  for (int i = 0; i < 6; ++i) {
    kernel_table::KernelCase c;
    c.reference = ref;
    c.current = cur;
    c.width = width;
    c.height = height;
    const bool group = i >= 4 && width >= 32 && height >= 32;
    c.x = pos.in_range(0, width - (group ? 32 : 16));
    c.y = pos.in_range(0, height - (group ? 32 : 16));
    c.rx = pos.in_range(0, width - 16);
    c.ry = pos.in_range(0, height - 16);
    c.range = range;
    c.length = pos.in_range(0, n);  // every chunk/tail split of the vector loops
    // Histograms with a geometry that the bytes may not fill.
    c.claimed_width = (shape & 0x20) ? pos.u32() : width;
    c.claimed_height = (shape & 0x20) ? pos.u16() : height;
    c.counts_a = counts_a;
    c.counts_b = counts_b;
    if (std::string fault = kernel_table::compare_all(c); !fault.empty()) return fault;
  }

  {
    const PictureView previous{ref, width, height}, now{cur, width, height};
    const auto previous_hist = build_histograms(ref, width, height);
    const auto current_hist = build_histograms(cur, width, height);
    const std::int32_t threshold = static_cast<std::int32_t>(pos.u16()) - 1000;
    // Scratch kept from one measurement to the next, as a run keeps it, sized first for the
    // whole rows of the calling thread and then for the pool's pieces; and scratch of its own.
    MeasureScratch kept;
    const auto sequential = measure_frame(previous, previous_hist, now, current_hist, range,
                                          threshold, kept, MotionScheduling::ForceSequential);
    const auto parallel = measure_frame(previous, previous_hist, now, current_hist, range,
                                        threshold, MotionScheduling::ForceParallel);
    if (auto diff = compare_metrics(sequential, parallel); !diff.empty()) return diff;
    const auto kept_parallel = measure_frame(previous, previous_hist, now, current_hist, range,
                                             threshold, kept, MotionScheduling::ForceParallel);
    if (auto diff = compare_metrics(sequential, kept_parallel); !diff.empty()) return diff;
  }
  return {};
}

}  // namespace tarnvel::fuzz
