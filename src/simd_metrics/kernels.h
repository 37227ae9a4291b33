#pragma once

// Integer kernels over 8-bit luma pictures. Every kernel has exactly one definition of its
// result; the vector versions here (SSE2, the x86-64 baseline) must give the same integers as
// the plain loops in namespace scalar, which the tests compare them against.
//
// Pictures are passed as byte spans; their stride is the picture width. Every pixel index is
// checked against the span's length: a failed check is a programming error of the caller and
// stops the process (it never reads outside a picture, and it never becomes an error value).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnvel {

using Bytes = std::span<const std::uint8_t>;

// Best match of one block: its SAD and the displacement (dx, dy) of the reference block.
struct BlockMatch {
  std::uint32_t sad = 0xFFFFFFFFu;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const BlockMatch&, const BlockMatch&) = default;
};

// What a displacement search compares: the current block (or 2x2 group) at a position of
// `current` against the areas of `reference` displaced from it by at most `range` pixels either
// way, whose top-left pixel stays at most at column `limit_x` and row `limit_y`: the picture's
// width and height less 16 for a block, less 32 for a group, so that the area stays inside the
// picture. A negative range searches nothing.
struct SearchArea {
  Bytes reference;
  Bytes current;
  std::uint64_t stride = 0;  // of both pictures: their width
  std::uint64_t limit_x = 0;
  std::uint64_t limit_y = 0;
  std::int32_t range = 0;
};

// Results of a 2x2 group, in the order top-left, top-right, bottom-left, bottom-right.
using GroupMatch = std::array<BlockMatch, 4>;

// Offset (x, y) of each block of a 2x2 group from the group's top-left pixel, in result order.
inline constexpr std::array<std::array<std::uint64_t, 2>, 4> kGroupBlockOffsets{
    {{0, 0}, {16, 0}, {0, 16}, {16, 16}}};

struct PictureHistograms {
  std::array<std::uint32_t, 16> global_histogram{};     // bin v >> 4 over all bytes
  std::array<std::uint32_t, 256> regional_histogram{};  // 16 bins for each of 4x4 regions
  friend bool operator==(const PictureHistograms&, const PictureHistograms&) = default;
};

// SAD of the 16x16 current block at (cx, cy) against the reference block at (rx, ry).
std::uint32_t block_sad(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t cx,
                        std::uint64_t cy, std::uint64_t rx, std::uint64_t ry);

// Sum of |v - mean| over the 16x16 block at (x, y), mean = floor(sum / 256).
std::uint32_t block_deviation(Bytes picture, std::uint64_t stride, std::uint64_t x,
                              std::uint64_t y);

// Exhaustive displacement search of the block at (x0, y0).
BlockMatch search_block(const SearchArea& area, std::uint64_t x0, std::uint64_t y0);

// Joint search of the 2x2 group at (x0, y0): one window and scan, four independent bests.
GroupMatch search_group(const SearchArea& area, std::uint64_t x0, std::uint64_t y0);

// Block indices at which groups start along an axis of `block_count` blocks.
std::vector<std::uint64_t> group_origins(std::uint64_t block_count);

// Sum of |a[i] - b[i]|; a and b have equal length.
std::uint64_t abs_diff_sum(Bytes a, Bytes b);

PictureHistograms build_histograms(Bytes picture, std::uint32_t width, std::uint32_t height);

// Sum of min(a[i], b[i]); a and b have equal length.
std::uint64_t histogram_intersection(std::span<const std::uint32_t> a,
                                     std::span<const std::uint32_t> b);

// Plain loops of the same definitions, kept beside the vector code as its reference.
namespace scalar {
std::uint32_t block_sad(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t cx,
                        std::uint64_t cy, std::uint64_t rx, std::uint64_t ry);
std::uint32_t block_deviation(Bytes picture, std::uint64_t stride, std::uint64_t x,
                              std::uint64_t y);
BlockMatch search_block(const SearchArea& area, std::uint64_t x0, std::uint64_t y0);
GroupMatch search_group(const SearchArea& area, std::uint64_t x0, std::uint64_t y0);
std::uint64_t abs_diff_sum(Bytes a, Bytes b);
PictureHistograms build_histograms(Bytes picture, std::uint32_t width, std::uint32_t height);
std::uint64_t histogram_intersection(std::span<const std::uint32_t> a,
                                     std::span<const std::uint32_t> b);
}  // namespace scalar

}  // namespace tarnvel
