#include "simd_metrics/kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "simd_metrics/fast_search.h"
#include "simd_metrics/picture_fixtures.h"

namespace tarnvel {
namespace {

using testing::copy_block;
using testing::flat_frame;
using testing::make_frame;
using testing::noise_frame;
using testing::tiled_frame;

constexpr std::uint32_t kNoMatch = 0xFFFFFFFFu;

Bytes bytes_of(const LumaFrame& f) {
  return Bytes(f.bytes);
}

// ---------------------------------------------------------------------------------------------
// Worked values

TEST(BlockSad, KnownTotals) {
  const LumaFrame black = flat_frame(48, 48, 0);
  const LumaFrame white = flat_frame(48, 48, 255);
  const LumaFrame noise = noise_frame(48, 48, 1);
  EXPECT_EQ(block_sad(bytes_of(noise), bytes_of(noise), 48, 5, 7, 5, 7), 0u);
  EXPECT_EQ(block_sad(bytes_of(white), bytes_of(black), 48, 0, 0, 32, 32), 65280u);
  EXPECT_EQ(block_sad(bytes_of(black), bytes_of(white), 48, 32, 32, 0, 0), 65280u);
}

TEST(BlockDeviation, KnownValues) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> block;  // 256 pixels, row by row
    std::uint32_t expected;
  };
  std::vector<std::uint8_t> halves(256, 0);
  for (int i = 128; i < 256; ++i) halves[i] = 255;
  std::vector<std::uint8_t> sum_32767(256, 128);  // 255 * 128 + 127: mean 127, not 128
  sum_32767[200] = 127;
  const Case cases[] = {
      {"flat", std::vector<std::uint8_t>(256, 77), 0},
      {"half black half white", halves, 128 * 127 + 128 * 128},
      {"floor of the mean", sum_32767, 255},
  };
  for (const Case& c : cases) {
    // The block sits at (3, 2) inside a wider picture, so the stride matters.
    LumaFrame f = noise_frame(24, 20, 9);
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) f.bytes[(2 + i) * 24 + 3 + j] = c.block[i * 16 + j];
    EXPECT_EQ(block_deviation(bytes_of(f), 24, 3, 2), c.expected) << c.name;
    EXPECT_EQ(scalar::block_deviation(bytes_of(f), 24, 3, 2), c.expected) << c.name;
  }
}

// A current picture whose block at (x0, y0) is the reference block displaced by (dx, dy), in
// noise that matches nothing.
struct PlantedMatch {
  LumaFrame reference;
  LumaFrame current;
};

PlantedMatch plant(std::uint32_t width, std::uint32_t height, std::uint64_t x0, std::uint64_t y0,
                   std::int64_t dx, std::int64_t dy) {
  PlantedMatch p{noise_frame(width, height, 11), noise_frame(width, height, 12)};
  copy_block(p.reference, x0 + dx, y0 + dy, p.current, x0, y0);
  return p;
}

TEST(SearchBlock, WindowBoundsAndLimits) {
  struct Case {
    std::string name;
    std::uint64_t x0, y0, lx, ly;
    std::int32_t r;
    std::int32_t planted_dx, planted_dy;
    bool found;
  };
  const Case cases[] = {
      {"far corner of the window", 16, 16, 48, 48, 4, -4, -4, true},
      {"opposite corner", 16, 16, 48, 48, 4, 4, 4, true},
      {"one step beyond the range", 16, 16, 48, 48, 4, -5, 0, false},
      {"left edge clips the range", 2, 16, 48, 48, 4, -2, 1, true},
      {"limit clips the right side", 16, 16, 17, 48, 4, 1, 0, true},
      {"beyond the limit", 16, 16, 17, 48, 4, 2, 0, false},
      {"limit below the origin allows only upward moves", 16, 20, 48, 10, 4, 0, 1, false},
      {"range zero ignores a better neighbour", 16, 16, 48, 48, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    const PlantedMatch p = plant(64, 64, c.x0, c.y0, c.planted_dx, c.planted_dy);
    const SearchArea area{bytes_of(p.reference), bytes_of(p.current), 64, c.lx, c.ly, c.r};
    const BlockMatch m = search_block(area, c.x0, c.y0);
    if (c.found) {
      EXPECT_EQ(m, (BlockMatch{0, c.planted_dx, c.planted_dy})) << c.name;
    } else {
      EXPECT_GT(m.sad, 0u) << c.name;
    }
    EXPECT_EQ(m, scalar::search_block(area, c.x0, c.y0)) << c.name;
  }
}

TEST(SearchBlock, RangeZeroVisitsOnlyTheZeroOffset) {
  const PlantedMatch p = plant(64, 64, 16, 16, 1, 0);
  const BlockMatch m =
      search_block({bytes_of(p.reference), bytes_of(p.current), 64, 48, 48, 0}, 16, 16);
  EXPECT_EQ(
      m, (BlockMatch{block_sad(bytes_of(p.reference), bytes_of(p.current), 64, 16, 16, 16, 16), 0,
                     0}));
}

TEST(SearchBlock, EmptyWindowKeepsTheStartValues) {
  const LumaFrame f = noise_frame(64, 64, 3);
  EXPECT_EQ(search_block({bytes_of(f), bytes_of(f), 64, 48, 48, -1}, 16, 16),
            (BlockMatch{kNoMatch, 0, 0}));
  EXPECT_EQ(search_group({bytes_of(f), bytes_of(f), 64, 32, 32, -1}, 16, 16),
            (GroupMatch{BlockMatch{kNoMatch, 0, 0}, BlockMatch{kNoMatch, 0, 0},
                        BlockMatch{kNoMatch, 0, 0}, BlockMatch{kNoMatch, 0, 0}}));
}

// A texture of period 4 matches itself at every displacement by multiples of 4: the first of
// them in scan order, (-4, -4), must win over the zero offset.
TEST(Search, TieGoesToTheEarliestCandidate) {
  const LumaFrame f = tiled_frame(96, 96, 4, 5);
  EXPECT_EQ(search_block({bytes_of(f), bytes_of(f), 96, 80, 80, 4}, 32, 32),
            (BlockMatch{0, -4, -4}));
  const SearchArea groups{bytes_of(f), bytes_of(f), 96, 64, 64, 4};
  const GroupMatch g = search_group(groups, 32, 32);
  for (const BlockMatch& m : g) EXPECT_EQ(m, (BlockMatch{0, -4, -4}));
  // Every box sum matches too, so each candidate's box bound equals the probe's SAD of 0.
  for (const BlockMatch& m :
       detail::fast_search_group(groups, 32, 32, nullptr, detail::SearchStages::BoxSums))
    EXPECT_EQ(m, (BlockMatch{0, -4, -4}));
}

// Copies of the current group placed in the reference with every pixel one brighter (SAD 256 per
// block, and the 8x8-sum bound exactly as large), or with one pixel per block left equal (255):
// ties with the zero-displacement probe and candidates better by one, before and after it, each
// at exactly its bound.
TEST(Search, TiesAndNearTiesWithTheProbeAtTheBoxBound) {
  struct Placement {
    std::int32_t dx, dy;
    std::uint32_t sad;  // 256 or 255
  };
  struct Case {
    std::string name;
    std::vector<Placement> placements;
    BlockMatch expected;
  };
  const Case cases[] = {
      {"tie before the probe", {{-32, -32, 256}, {0, 0, 256}}, {256, -32, -32}},
      {"tie after the probe", {{0, 0, 256}, {32, 0, 256}}, {256, 0, 0}},
      {"better by one before the probe", {{-32, -32, 255}, {0, 0, 256}}, {255, -32, -32}},
      {"better by one after the probe", {{0, 0, 256}, {32, 0, 255}}, {255, 32, 0}},
      {"probe better by one than an earlier tie", {{-32, 0, 256}, {0, 0, 255}}, {255, 0, 0}},
  };
  constexpr std::uint32_t kW = 160, kH = 128;
  constexpr std::uint64_t x0 = 64, y0 = 48;
  for (const Case& c : cases) {
    LumaFrame reference = noise_frame(kW, kH, 51);
    const LumaFrame current = noise_frame(kW, kH, 52, 10, 200);
    for (const Placement& p : c.placements) {
      for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
          const bool kept = p.sad == 255 && i % 16 == 5 && j % 16 == 9;
          reference.bytes[(y0 + p.dy + i) * kW + x0 + p.dx + j] =
              static_cast<std::uint8_t>(current.bytes[(y0 + i) * kW + x0 + j] + (kept ? 0 : 1));
        }
      }
    }
    const SearchArea area{bytes_of(reference), bytes_of(current), kW, kW - 32, kH - 32, 32};
    for (const auto stages : {detail::SearchStages::PartialSad, detail::SearchStages::BoxSums}) {
      for (const BlockMatch& m : detail::fast_search_group(area, x0, y0, nullptr, stages))
        EXPECT_EQ(m, c.expected) << c.name;
    }
    EXPECT_EQ(scalar::search_group(area, x0, y0)[0], c.expected) << c.name;
  }
}

// A later candidate that is better by one, with all its difference in its first rows: a search
// that gives up on candidates early must still find it.
TEST(Search, LaterCandidateBetterByOneIsFound) {
  LumaFrame reference = noise_frame(96, 96, 61);
  const LumaFrame current = noise_frame(96, 96, 62, 0, 150);
  copy_block(current, 32, 32, reference, 16, 16);  // candidate (-16, -16), first in the scan
  copy_block(current, 32, 32, reference, 32, 32);  // candidate (0, 0)
  for (int i = 0; i < 10; ++i) reference.bytes[(16 + 15) * 96 + 16 + i] += 60;  // SAD 600, last row
  for (int i = 0; i < 9; ++i) reference.bytes[(32 + i % 4) * 96 + 32 + i] += 66;  // SAD 594,
  reference.bytes[(32 + 3) * 96 + 47] += 5;  // all of it in the first four rows: 599
  const BlockMatch m =
      search_block({bytes_of(reference), bytes_of(current), 96, 80, 80, 16}, 32, 32);
  EXPECT_EQ(m, (BlockMatch{599, 0, 0}));
  EXPECT_EQ(search_group({bytes_of(reference), bytes_of(current), 96, 64, 64, 16}, 32, 32)[0], m);
}

// The winning candidate's SAD equals a lower bound of it exactly, and the zero displacement is
// worse by one: a search whose bounds were any tighter than true would drop the winner. Every
// k x k cell of the current area has one pixel at v and the others at v + 1 (v varies from cell
// to cell), the winner's reference cells are all v + 1: each cell differs by exactly 1, so every
// 8x8 box sum differs by exactly its box's SAD, which makes the box bound exact.
TEST(Search, WinnerAtTheLimitOfEachBound) {
  struct Case {
    std::string name;
    int cell;  // the side of the cells that hold one pixel of difference each: 4 or 2
    int size;  // 16: search_block, 32: search_group
    std::int32_t dx, dy;
  };
  const Case cases[] = {
      {"4x4 bound, block, after the probe", 4, 16, 16, 0},
      {"4x4 bound, block, before the probe", 4, 16, -16, -16},
      {"2x2 bound, block, after the probe", 2, 16, 16, 0},
      {"2x2 bound, block, before the probe", 2, 16, -16, -16},
      {"4x4 bound, group, after the probe", 4, 32, 32, 0},
      {"2x2 bound, group, before the probe", 2, 32, -32, -32},
  };
  constexpr std::uint32_t kW = 160, kH = 128;
  constexpr std::uint64_t x0 = 64, y0 = 48;
  for (const Case& c : cases) {
    LumaFrame reference = noise_frame(kW, kH, 41), current = noise_frame(kW, kH, 42);
    std::mt19937 rng(43);
    const auto at = [](LumaFrame& f, std::uint64_t x, std::uint64_t y) -> std::uint8_t& {
      return f.bytes[y * f.width + x];
    };
    for (int cy = 0; cy < c.size; cy += c.cell) {
      for (int cx = 0; cx < c.size; cx += c.cell) {
        const auto v = static_cast<std::uint8_t>(10 + rng() % 200);
        for (int i = 0; i < c.cell; ++i) {
          for (int j = 0; j < c.cell; ++j) {
            at(current, x0 + cx + j, y0 + cy + i) = (i == 0 && j == 0) ? v : v + 1;
            at(reference, x0 + c.dx + cx + j, y0 + c.dy + cy + i) = v + 1;
          }
        }
      }
    }
    // The probe: the current area with one more unit of difference per block than the winner.
    const std::uint32_t winner = 256 / (c.cell * c.cell);
    for (int i = 0; i < c.size; ++i)
      for (int j = 0; j < c.size; ++j) at(reference, x0 + j, y0 + i) = at(current, x0 + j, y0 + i);
    for (int b = 0; b < (c.size / 16) * (c.size / 16); ++b)
      for (std::uint32_t k = 0; k <= winner; ++k)
        ++at(reference, x0 + 16 * (b % 2) + k % 16, y0 + 16 * (b / 2) + k / 16);
    const BlockMatch expected{winner, c.dx, c.dy};
    const std::int32_t r = std::abs(c.dx);
    for (const auto stages : {detail::SearchStages::PartialSad, detail::SearchStages::BoxSums}) {
      if (c.size == 16) {
        const SearchArea area{bytes_of(reference), bytes_of(current), kW, kW - 16, kH - 16, r};
        EXPECT_EQ(detail::fast_search_block(area, x0, y0, nullptr, stages), expected) << c.name;
      } else {
        const SearchArea area{bytes_of(reference), bytes_of(current), kW, kW - 32, kH - 32, r};
        for (const BlockMatch& m : detail::fast_search_group(area, x0, y0, nullptr, stages))
          EXPECT_EQ(m, expected) << c.name;
      }
    }
  }
}

TEST(SearchGroup, EachBlockKeepsItsOwnDisplacement) {
  LumaFrame reference = noise_frame(96, 96, 21);
  LumaFrame current = noise_frame(96, 96, 22);
  copy_block(reference, 32 + 1, 32 + 0, current, 32, 32);  // top-left: (1, 0)
  copy_block(reference, 48 - 2, 48 + 3, current, 48, 48);  // bottom-right: (-2, 3)
  const SearchArea area{bytes_of(reference), bytes_of(current), 96, 64, 64, 4};
  const GroupMatch g = search_group(area, 32, 32);
  EXPECT_EQ(g[0], (BlockMatch{0, 1, 0}));
  EXPECT_GT(g[1].sad, 0u);
  EXPECT_GT(g[2].sad, 0u);
  EXPECT_EQ(g[3], (BlockMatch{0, -2, 3}));
  EXPECT_EQ(g, scalar::search_group(area, 32, 32));
}

TEST(GroupOrigins, OddIndicesClearOfTheLastBlock) {
  const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> cases = {
      {0, {}},
      {1, {}},
      {2, {}},
      {3, {1}},
      {4, {1}},
      {5, {1}},
      {6, {1, 3}},
      {7, {1, 3}},
      {10, {1, 3, 5, 7}},
      {68,
       [] {
         std::vector<std::uint64_t> v;
         for (std::uint64_t i = 1; i <= 65; i += 2) v.push_back(i);
         return v;
       }()},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(group_origins(n), expected) << "N = " << n;
}

TEST(AbsDiffSum, ChunkAndTailSplits) {
  for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 64u, 65u, 200u}) {
    const std::vector<std::uint8_t> low(n, 3), high(n, 255);
    EXPECT_EQ(abs_diff_sum(low, high), 252u * n) << "n = " << n;
    EXPECT_EQ(abs_diff_sum(high, low), 252u * n) << "n = " << n;
  }
}

TEST(BuildHistograms, RegionsOfTinyAndMismatchedPictures) {
  {
    const LumaFrame one = flat_frame(1, 1, 255);
    const PictureHistograms h = build_histograms(bytes_of(one), 1, 1);
    PictureHistograms expected;
    expected.global_histogram[15] = 1;
    expected.regional_histogram[15] = 1;
    EXPECT_EQ(h, expected);
  }
  {
    // 2x2: pixels fall into regions 0, 2, 8 and 10.
    const std::vector<std::uint8_t> bytes = {0x00, 0x10, 0x20, 0x30};
    const PictureHistograms h = build_histograms(bytes, 2, 2);
    PictureHistograms expected;
    for (int b = 0; b < 4; ++b) expected.global_histogram[b] = 1;
    expected.regional_histogram[0 * 16 + 0] = 1;
    expected.regional_histogram[2 * 16 + 1] = 1;
    expected.regional_histogram[8 * 16 + 2] = 1;
    expected.regional_histogram[10 * 16 + 3] = 1;
    EXPECT_EQ(h, expected);
  }
  {
    // 4x4: one pixel per region.
    std::vector<std::uint8_t> bytes(16);
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(16 * i);
    const PictureHistograms h = build_histograms(bytes, 4, 4);
    for (int r = 0; r < 16; ++r) {
      for (int b = 0; b < 16; ++b)
        EXPECT_EQ(h.regional_histogram[16 * r + b], r == b ? 1u : 0u) << r << "/" << b;
      EXPECT_EQ(h.global_histogram[r], 1u);
    }
  }
  {
    // Fewer bytes than width * height: only the global histogram is counted.
    const std::vector<std::uint8_t> bytes(10, 0x45);
    const PictureHistograms h = build_histograms(bytes, 4, 4);
    EXPECT_EQ(h.global_histogram[4], 10u);
    EXPECT_EQ(h.regional_histogram, (std::array<std::uint32_t, 256>{}));
    EXPECT_EQ(build_histograms(bytes, 0, 4).global_histogram[4], 10u);
  }
  {
    // More bytes than width * height: the extra bytes count globally, not regionally.
    std::vector<std::uint8_t> bytes(20, 0x00);
    for (int i = 16; i < 20; ++i) bytes[i] = 0xF0;
    const PictureHistograms h = build_histograms(bytes, 4, 4);
    EXPECT_EQ(h.global_histogram[0], 16u);
    EXPECT_EQ(h.global_histogram[15], 4u);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(h.regional_histogram[16 * r + 15], 0u);
  }
}

TEST(HistogramIntersection, UnsignedMinimumAndWideSum) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const std::vector<std::uint32_t> a = {max, 1, 0x80000000u, 0x7FFFFFFFu, 5};
  const std::vector<std::uint32_t> b = {1, max, 0x7FFFFFFFu, 0x80000000u, 9};
  EXPECT_EQ(histogram_intersection(a, b), std::uint64_t{1} + 1 + 0x7FFFFFFF + 0x7FFFFFFF + 5);
  const std::vector<std::uint32_t> full(256, max);
  EXPECT_EQ(histogram_intersection(full, full), 256u * std::uint64_t{max});
}

// ---------------------------------------------------------------------------------------------
// Indices outside the picture stop the process

using IndexCheckDeathTest = ::testing::Test;

TEST_F(IndexCheckDeathTest, BlocksOutsideThePictureAbort) {
  const LumaFrame f = noise_frame(40, 40, 1);
  const Bytes p = bytes_of(f);
  const std::uint64_t huge = std::uint64_t{1} << 63;
  // Checks are against the byte length: a block may run into the next row, not past the end.
  EXPECT_DEATH(block_sad(p, p, 40, 0, 25, 0, 0), "block_sad");
  EXPECT_DEATH(block_sad(p, p, 40, 0, 0, 25, 24), "block_sad");
  EXPECT_DEATH(block_sad(p, p, 40, 0, huge, 0, 0), "block_sad");  // the index would wrap
  EXPECT_DEATH(block_sad(p, p.first(40 * 40 - 1), 40, 24, 24, 0, 0), "block_sad");
  EXPECT_DEATH(block_deviation(p, 40, 0, 25), "block_deviation");
  EXPECT_DEATH(block_deviation(p, huge, 0, 1), "block_deviation");
  // Limits that let the window reach past the picture.
  EXPECT_DEATH(search_block({p, p, 40, 40, 40, 4}, 24, 24), "search_block");
  EXPECT_DEATH(search_group({p, p, 40, 24, 24, 4}, 8, 8), "search_group");
  EXPECT_DEATH(scalar::search_group({p, p, 40, 24, 24, 4}, 8, 8), "block_sad");
  EXPECT_DEATH(abs_diff_sum(p, p.first(10)), "abs_diff_sum");
}

}  // namespace
}  // namespace tarnvel
