#include "simd_metrics/kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
    const BlockMatch m =
        search_block(bytes_of(p.reference), bytes_of(p.current), 64, c.x0, c.y0, c.lx, c.ly, c.r);
    if (c.found) {
      EXPECT_EQ(m, (BlockMatch{0, c.planted_dx, c.planted_dy})) << c.name;
    } else {
      EXPECT_GT(m.sad, 0u) << c.name;
    }
    EXPECT_EQ(m, scalar::search_block(bytes_of(p.reference), bytes_of(p.current), 64, c.x0, c.y0,
                                      c.lx, c.ly, c.r))
        << c.name;
  }
}

TEST(SearchBlock, RangeZeroVisitsOnlyTheZeroOffset) {
  const PlantedMatch p = plant(64, 64, 16, 16, 1, 0);
  const BlockMatch m =
      search_block(bytes_of(p.reference), bytes_of(p.current), 64, 16, 16, 48, 48, 0);
  EXPECT_EQ(
      m, (BlockMatch{block_sad(bytes_of(p.reference), bytes_of(p.current), 64, 16, 16, 16, 16), 0,
                     0}));
}

TEST(SearchBlock, EmptyWindowKeepsTheStartValues) {
  const LumaFrame f = noise_frame(64, 64, 3);
  EXPECT_EQ(search_block(bytes_of(f), bytes_of(f), 64, 16, 16, 48, 48, -1),
            (BlockMatch{kNoMatch, 0, 0}));
  EXPECT_EQ(search_group(bytes_of(f), bytes_of(f), 64, 16, 16, 32, 32, -1),
            (GroupMatch{BlockMatch{kNoMatch, 0, 0}, BlockMatch{kNoMatch, 0, 0},
                        BlockMatch{kNoMatch, 0, 0}, BlockMatch{kNoMatch, 0, 0}}));
}

// A texture of period 4 matches itself at every displacement by multiples of 4: the first of
// them in scan order, (-4, -4), must win over the zero offset.
TEST(Search, TieGoesToTheEarliestCandidate) {
  const LumaFrame f = tiled_frame(96, 96, 4, 5);
  EXPECT_EQ(search_block(bytes_of(f), bytes_of(f), 96, 32, 32, 80, 80, 4), (BlockMatch{0, -4, -4}));
  const GroupMatch g = search_group(bytes_of(f), bytes_of(f), 96, 32, 32, 64, 64, 4);
  for (const BlockMatch& m : g) EXPECT_EQ(m, (BlockMatch{0, -4, -4}));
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
  const BlockMatch m = search_block(bytes_of(reference), bytes_of(current), 96, 32, 32, 80, 80, 16);
  EXPECT_EQ(m, (BlockMatch{599, 0, 0}));
  EXPECT_EQ(search_group(bytes_of(reference), bytes_of(current), 96, 32, 32, 64, 64, 16)[0], m);
}

TEST(SearchGroup, EachBlockKeepsItsOwnDisplacement) {
  LumaFrame reference = noise_frame(96, 96, 21);
  LumaFrame current = noise_frame(96, 96, 22);
  copy_block(reference, 32 + 1, 32 + 0, current, 32, 32);  // top-left: (1, 0)
  copy_block(reference, 48 - 2, 48 + 3, current, 48, 48);  // bottom-right: (-2, 3)
  const GroupMatch g = search_group(bytes_of(reference), bytes_of(current), 96, 32, 32, 64, 64, 4);
  EXPECT_EQ(g[0], (BlockMatch{0, 1, 0}));
  EXPECT_GT(g[1].sad, 0u);
  EXPECT_GT(g[2].sad, 0u);
  EXPECT_EQ(g[3], (BlockMatch{0, -2, 3}));
  EXPECT_EQ(g, scalar::search_group(bytes_of(reference), bytes_of(current), 96, 32, 32, 64, 64, 4));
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
// Vector against scalar, over random sizes, positions and pixel distributions

// Pixel distributions that stress different parts of the arithmetic: full range, extremes
// only, and a narrow band (small deviations, many near-ties).
LumaFrame random_picture(std::uint32_t width, std::uint32_t height, std::mt19937& rng) {
  LumaFrame f = make_frame(width, height);
  const int kind = static_cast<int>(rng() % 3);
  for (auto& b : f.bytes) {
    const std::uint32_t v = rng();
    b = kind == 0   ? static_cast<std::uint8_t>(v)
        : kind == 1 ? ((v & 1) ? 255 : 0)
                    : static_cast<std::uint8_t>(120 + v % 6);
  }
  return f;
}

TEST(VectorMatchesScalar, BlockKernels) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t w = 16 + rng() % 90, h = 16 + rng() % 70;
    const LumaFrame ref = random_picture(w, h, rng), cur = random_picture(w, h, rng);
    for (int i = 0; i < 20; ++i) {
      const std::uint64_t cx = rng() % (w - 15), cy = rng() % (h - 15);
      const std::uint64_t rx = rng() % (w - 15), ry = rng() % (h - 15);
      ASSERT_EQ(block_sad(bytes_of(ref), bytes_of(cur), w, cx, cy, rx, ry),
                scalar::block_sad(bytes_of(ref), bytes_of(cur), w, cx, cy, rx, ry))
          << w << "x" << h << " at " << cx << "," << cy << " vs " << rx << "," << ry;
      ASSERT_EQ(block_deviation(bytes_of(cur), w, cx, cy),
                scalar::block_deviation(bytes_of(cur), w, cx, cy))
          << w << "x" << h << " at " << cx << "," << cy;
    }
  }
}

TEST(VectorMatchesScalar, Searches) {
  std::mt19937 rng(77);
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t w = 32 + rng() % 80, h = 32 + rng() % 60;
    const LumaFrame ref = random_picture(w, h, rng);
    // Half the rounds search a lightly disturbed copy, so exact and near ties occur.
    LumaFrame cur = (round % 2) ? random_picture(w, h, rng) : ref;
    if (round % 2 == 0)
      for (int k = 0; k < 40; ++k) cur.bytes[rng() % cur.bytes.size()] ^= 0x11;
    const std::int32_t r = static_cast<std::int32_t>(rng() % 8);
    for (int i = 0; i < 6; ++i) {
      const std::uint64_t x0 = rng() % (w - 15), y0 = rng() % (h - 15);
      ASSERT_EQ(search_block(bytes_of(ref), bytes_of(cur), w, x0, y0, w - 16, h - 16, r),
                scalar::search_block(bytes_of(ref), bytes_of(cur), w, x0, y0, w - 16, h - 16, r))
          << w << "x" << h << " at " << x0 << "," << y0 << " R " << r;
      const std::uint64_t gx = rng() % (w - 31), gy = rng() % (h - 31);
      ASSERT_EQ(search_group(bytes_of(ref), bytes_of(cur), w, gx, gy, w - 32, h - 32, r),
                scalar::search_group(bytes_of(ref), bytes_of(cur), w, gx, gy, w - 32, h - 32, r))
          << w << "x" << h << " at " << gx << "," << gy << " R " << r;
    }
  }
}

TEST(VectorMatchesScalar, PictureKernels) {
  std::mt19937 rng(5);
  for (std::size_t n = 0; n < 300; ++n) {
    const LumaFrame a = random_picture(static_cast<std::uint32_t>(n), 1, rng);
    const LumaFrame b = random_picture(static_cast<std::uint32_t>(n), 1, rng);
    ASSERT_EQ(abs_diff_sum(bytes_of(a), bytes_of(b)),
              scalar::abs_diff_sum(bytes_of(a), bytes_of(b)))
        << "n = " << n;
  }
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t w = 1 + rng() % 200, h = 1 + rng() % 120;
    const LumaFrame f = random_picture(w, h, rng);
    ASSERT_EQ(build_histograms(bytes_of(f), w, h), scalar::build_histograms(bytes_of(f), w, h))
        << w << "x" << h;
    // Geometries the bytes do not match: regional counting on or off must agree too.
    const std::uint32_t cw = 1 + rng() % 200, ch = 1 + rng() % 120;
    ASSERT_EQ(build_histograms(bytes_of(f), cw, ch), scalar::build_histograms(bytes_of(f), cw, ch))
        << w << "x" << h << " claimed " << cw << "x" << ch;
  }
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = rng() % 300;
    std::vector<std::uint32_t> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = (rng() & 1) ? rng() : rng() % 300;
      b[i] = (rng() & 1) ? rng() : rng() % 300;
    }
    ASSERT_EQ(histogram_intersection(a, b), scalar::histogram_intersection(a, b)) << "n = " << n;
  }
}

TEST(VectorMatchesScalar, FullHdHistograms) {
  std::mt19937 rng(8);
  const LumaFrame f = random_picture(1920, 1080, rng);
  EXPECT_EQ(build_histograms(bytes_of(f), 1920, 1080),
            scalar::build_histograms(bytes_of(f), 1920, 1080));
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
  EXPECT_DEATH(search_block(p, p, 40, 24, 24, 40, 40, 4), "search_block");
  EXPECT_DEATH(search_group(p, p, 40, 8, 8, 24, 24, 4), "search_group");
  EXPECT_DEATH(scalar::search_group(p, p, 40, 8, 8, 24, 24, 4), "block_sad");
  EXPECT_DEATH(abs_diff_sum(p, p.first(10)), "abs_diff_sum");
}

}  // namespace
}  // namespace tarnvel
