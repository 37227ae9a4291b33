#include "simd_metrics/frame_metrics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "simd_metrics/kernels.h"
#include "simd_metrics/picture_fixtures.h"

namespace tarnvel {
namespace {

using testing::flat_frame;
using testing::gradient_frame;
using testing::noise_frame;
using testing::shifted_right;
using testing::tiled_frame;

FrameMetrics measure(const LumaFrame& previous, const LumaFrame& current, std::int32_t r = 4,
                     std::int32_t b = 2000,
                     MotionScheduling scheduling = MotionScheduling::Automatic) {
  const PictureView p = view_of(previous), c = view_of(current);
  return measure_frame(p, build_histograms(p.bytes, p.width, p.height), c,
                       build_histograms(c.bytes, c.width, c.height), r, b, scheduling);
}

std::uint64_t divisor(std::uint64_t intra_cost, std::uint64_t units) {
  return (intra_cost >> 7) + 4 * units;
}

// ---------------------------------------------------------------------------------------------
// Which blocks are measured and how the score is normalised

// Two identical pictures tiled with one random 16x16 tile: every block has the same deviation
// d, its best match is the zero offset with SAD 0, so each searched block adds exactly d to the
// intra cost and the 512 penalty to the inter cost. A faint tile keeps d just above 1000, so
// the unit counter weighs about as much as the intra cost in the score.
TEST(MotionStatistic, WorkedSizes) {
  struct Case {
    std::uint32_t width, height;
    std::uint64_t block_count, searched, units;
  };
  const Case cases[] = {
      {160, 90, 32, 32, 90},  // grouped, 4 x 2 groups
      {128, 96, 24, 24, 70},  // grouped, 3 x 2 groups
      {160, 68, 24, 16, 50},  // grouped, one group row; the last block row is not searched
      {80, 80, 9, 4, 20},     // grouped, one group; the odd inner column/row is not searched
      {64, 64, 4, 4, 20},     // grouped, the smallest
      {160, 40, 8, 8, 90},    // single blocks (1 .. 8, 1)
      {40, 160, 8, 8, 90},    // single blocks (1, 1 .. 8)
      {33, 33, 1, 1, 20},     // single block (1, 1)
      {1920, 1080, 7788, 7788, 19480},  // grouped, 59 x 33 groups
      {32, 32, 0, 0, 0},                // too small: skipped
      {31, 200, 0, 0, 0},
      {200, 31, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const LumaFrame f = tiled_frame(c.width, c.height, 16, 3, 0, 24);
    const std::uint64_t d = scalar::block_deviation(Bytes(f.bytes), c.width, 0, 0);
    ASSERT_GT(d, 1000u);
    const FrameMetrics m = measure(f, f);
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(m.block_count, c.block_count) << name;
    EXPECT_EQ(m.intra_blocks, 0u) << name;
    EXPECT_EQ(m.intra_cost, c.searched * d) << name;
    EXPECT_EQ(m.inter_cost, c.searched * 512) << name;
    const double score =
        c.searched == 0 ? 0.0
                        : static_cast<double>(c.searched * 512 / divisor(c.searched * d, c.units));
    EXPECT_EQ(m.motion_score, score) << name;
    EXPECT_EQ(m.global_hist_diff, 0.0) << name;
    EXPECT_EQ(m.regional_hist_diff, 0.0) << name;
    EXPECT_EQ(m.median_region_diff, 0.0) << name;
    EXPECT_EQ(m.pixel_diff, 0.0) << name;
  }
}

TEST(MotionStatistic, IdenticalFlatPictures) {
  const LumaFrame f = flat_frame(160, 90, 117);
  const FrameMetrics m = measure(f, f);
  EXPECT_EQ(m.intra_cost, 300u * 32);  // deviation 0 counts as 300
  EXPECT_EQ(m.inter_cost, 0u);         // best is (-R, -R), so no penalty
  EXPECT_EQ(m.intra_blocks, 0u);
  EXPECT_EQ(m.motion_score, 0.0);
}

// With period 4, displacements by multiples of 4 match as well as the zero offset; the scan
// keeps (-4, -4), so none of the blocks gets the 512 penalty.
TEST(MotionStatistic, TieWithTheZeroOffsetEscapesThePenalty) {
  const LumaFrame f = tiled_frame(160, 90, 4, 8);
  const std::uint64_t d = scalar::block_deviation(Bytes(f.bytes), 160, 16, 16);
  ASSERT_GT(d, 1000u);
  const FrameMetrics m = measure(f, f);
  EXPECT_EQ(m.inter_cost, 0u);
  EXPECT_EQ(m.intra_cost, 32 * d);
}

TEST(MotionStatistic, ShiftsWithinAndBeyondTheRange) {
  const LumaFrame reference = noise_frame(160, 90, 31);
  const LumaFrame near = shifted_right(reference, 3, 32);
  const FrameMetrics within = measure(reference, near);
  EXPECT_EQ(within.inter_cost, 0u);
  EXPECT_EQ(within.intra_blocks, 0u);
  EXPECT_EQ(within.motion_score, 0.0);

  const LumaFrame far = shifted_right(reference, 5, 33);
  for (const std::uint64_t gy : group_origins(6))
    for (const std::uint64_t gx : group_origins(10))
      for (const BlockMatch& match :
           search_group({Bytes(reference.bytes), Bytes(far.bytes), 160, 128, 58, 4}, 16 * gx,
                        16 * gy))
        EXPECT_GT(match.sad, 0u) << gx << "," << gy;
  EXPECT_GT(measure(reference, far).inter_cost, 0u);
}

// One block (33x33): the rules for one searched block with SAD s and deviation d.
TEST(MotionStatistic, ContributionOfOneBlock) {
  struct Case {
    std::string name;
    LumaFrame reference, current;
    bool detailed;  // d >= 3000 halves s; otherwise s counts whole
    bool penalty;
  };
  // Copies of one noise picture whose block differs at (0, 0) by an exact SAD.
  const auto with_sad = [](std::uint32_t sad) {
    LumaFrame f = noise_frame(33, 33, 40);
    for (std::uint32_t i = 0; sad > 0; ++i) {
      const std::uint32_t step = std::min<std::uint32_t>(sad, 100);
      std::uint8_t& v = f.bytes[(16 + i % 16) * 33 + 16 + i / 16];
      v = static_cast<std::uint8_t>(v < 128 ? v + step : v - step);
      sad -= step;
    }
    return f;
  };
  // A block of deviation exactly 3000: flat 100 with 15 pairs of pixels at 0 and 200 (the mean
  // stays 100); its reference differs by a SAD of 6.
  LumaFrame edge = flat_frame(33, 33, 100);
  for (int i = 0; i < 15; ++i) {
    edge.bytes[(16 + i) * 33 + 17] = 0;
    edge.bytes[(16 + i) * 33 + 25] = 200;
  }
  LumaFrame edge_reference = edge;
  for (int i = 0; i < 3; ++i) edge_reference.bytes[(20 + i) * 33 + 30] += 2;
  ASSERT_EQ(scalar::block_deviation(Bytes(edge.bytes), 33, 16, 16), 3000u);
  const Case cases[] = {
      {"plain block, SAD counts whole", noise_frame(33, 33, 41, 100, 104),
       noise_frame(33, 33, 42, 100, 104), false, false},
      {"detailed block, SAD halved", noise_frame(33, 33, 43), noise_frame(33, 33, 44), true, false},
      {"still detailed block gets the penalty", noise_frame(33, 33, 40), with_sad(999), true, true},
      {"no penalty from a SAD of 1000 up", noise_frame(33, 33, 40), with_sad(1000), true, false},
      {"deviation 3000 already halves", edge_reference, edge, true, true},
  };
  for (const Case& c : cases) {
    const Bytes ref(c.reference.bytes), cur(c.current.bytes);
    const BlockMatch match = scalar::search_block({ref, cur, 33, 17, 17, 4}, 16, 16);
    const std::uint32_t d = scalar::block_deviation(cur, 33, 16, 16);
    ASSERT_EQ(d >= 3000, c.detailed) << c.name;
    ASSERT_EQ(match.dx == 0 && match.dy == 0 && match.sad < 1000 && d > 1000, c.penalty) << c.name;
    const FrameMetrics m = measure(c.reference, c.current, 4, 0);
    const std::uint64_t inter = (c.detailed ? match.sad >> 1 : match.sad) + (c.penalty ? 512 : 0);
    EXPECT_EQ(m.inter_cost, inter) << c.name;
    EXPECT_EQ(m.intra_cost, std::max<std::uint32_t>(d, 300)) << c.name;
    EXPECT_EQ(m.intra_blocks, d < match.sad ? 1u : 0u) << c.name;
    EXPECT_EQ(m.motion_score, static_cast<double>(inter / divisor(m.intra_cost, 20))) << c.name;
  }
}

TEST(MotionStatistic, IntraThresholdIsStrictAndNeverNegative) {
  const LumaFrame reference = noise_frame(33, 33, 50);
  const LumaFrame current = noise_frame(33, 33, 51, 0, 60);
  const BlockMatch match =
      scalar::search_block({Bytes(reference.bytes), Bytes(current.bytes), 33, 17, 17, 4}, 16, 16);
  const std::uint32_t d = scalar::block_deviation(Bytes(current.bytes), 33, 16, 16);
  ASSERT_GT(match.sad, d + 10);
  const std::int32_t gap = static_cast<std::int32_t>(match.sad - d);
  const std::vector<std::pair<std::int32_t, std::uint64_t>> cases = {
      {0, 1},
      {gap - 1, 1},
      {gap, 0},
      {-5, 1},
      {std::numeric_limits<std::int32_t>::min(), 1},
      {std::numeric_limits<std::int32_t>::max(), 0}};
  for (const auto& [b, expected] : cases)
    EXPECT_EQ(measure(reference, current, 4, b).intra_blocks, expected) << "B = " << b;
}

// ---------------------------------------------------------------------------------------------
// Histogram differences, region median and pixel difference

TEST(PictureDifferences, ExactValues) {
  struct Case {
    std::string name;
    std::uint32_t width, height;
    std::vector<std::uint8_t> previous, current;
    double global, regional, median, pixel;
  };
  std::vector<std::uint8_t> left_half(32, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) left_half[y * 8 + x] = 255;
  const Case cases[] = {
      // Eight regions change completely and eight not at all: the median of sixteen values.
      {"8x4, left half turns white", 8, 4, std::vector<std::uint8_t>(32, 0), left_half, 0.5, 0.5,
       0.5, 0.5},
      // Only regions 0, 2, 8 and 10 hold pixels; the empty regions are left out of the median.
      {"2x2, top row turns white", 2, 2, {0, 0, 0, 0}, {255, 255, 0, 0}, 0.5, 0.5, 0.5, 0.5},
      {"3x1, odd number of regions",
       3,
       1,
       {0, 0, 0},
       {255, 255, 0},
       1.0 - 1.0 / 3.0,
       1.0 - 1.0 / 3.0,
       1.0,
       2.0 / 3.0},
      {"160x90, black to white", 160, 90, std::vector<std::uint8_t>(14400, 0),
       std::vector<std::uint8_t>(14400, 255), 1.0, 1.0, 1.0, 1.0},
      // Bin 4 to bin 5 everywhere, yet only 16 levels apart.
      {"4x4, one bin up", 4, 4, std::vector<std::uint8_t>(16, 0x4F),
       std::vector<std::uint8_t>(16, 0x5F), 1.0, 1.0, 1.0, 16.0 / 255.0},
  };
  for (const Case& c : cases) {
    const LumaFrame p{c.width, c.height, c.previous}, q{c.width, c.height, c.current};
    const FrameMetrics m = measure(p, q);
    EXPECT_DOUBLE_EQ(m.global_hist_diff, c.global) << c.name;
    EXPECT_DOUBLE_EQ(m.regional_hist_diff, c.regional) << c.name;
    EXPECT_DOUBLE_EQ(m.median_region_diff, c.median) << c.name;
    EXPECT_DOUBLE_EQ(m.pixel_diff, c.pixel) << c.name;
  }
}

TEST(Comparability, SizeAndByteCount) {
  const LumaFrame base = flat_frame(20, 10, 1);
  const LumaFrame empty{0, 0, {}};
  struct Case {
    std::string name;
    LumaFrame previous, current;
    bool comparable;
  };
  const Case cases[] = {
      {"same size", base, flat_frame(20, 10, 9), true},
      {"other width", base, flat_frame(10, 20, 1), false},
      {"other height", base, flat_frame(20, 11, 1), false},
      {"empty previous", empty, empty, false},
      {"after an empty picture", empty, base, false},
      {"byte counts differ", base, LumaFrame{20, 10, std::vector<std::uint8_t>(199)}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_comparable(view_of(c.previous), view_of(c.current)), c.comparable) << c.name;
}

TEST(MotionSums, CombineSaturates) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(combine({max - 1, max, 5}, {5, 1, 7}), (MotionSums{max, max, 12}));
  EXPECT_EQ(combine({1, 2, 3}, {}), (MotionSums{1, 2, 3}));
}

TEST(MotionSums, RowWithoutColumnsIsEmpty) {
  const LumaFrame f = noise_frame(64, 64, 1);
  const MotionJob job{{Bytes(f.bytes), Bytes(f.bytes), 64, 32, 32, 4}, 2000};
  RowScratch scratch;
  EXPECT_EQ(measure_group_row(job, {}, 1, scratch), MotionSums{});
}

using MeasureFrameDeathTest = ::testing::Test;

TEST_F(MeasureFrameDeathTest, PicturesThatAreNotComparableAbort) {
  const LumaFrame a = flat_frame(64, 64, 1), b = flat_frame(64, 48, 1);
  EXPECT_DEATH(measure(a, b), "not comparable");
}

// ---------------------------------------------------------------------------------------------
// The result does not depend on the scheduling

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_identical(const FrameMetrics& a, const FrameMetrics& b, const std::string& name) {
  EXPECT_TRUE(same_bits(a.motion_score, b.motion_score)) << name;
  EXPECT_EQ(a.intra_blocks, b.intra_blocks) << name;
  EXPECT_EQ(a.block_count, b.block_count) << name;
  EXPECT_EQ(a.inter_cost, b.inter_cost) << name;
  EXPECT_EQ(a.intra_cost, b.intra_cost) << name;
  EXPECT_TRUE(same_bits(a.global_hist_diff, b.global_hist_diff)) << name;
  EXPECT_TRUE(same_bits(a.regional_hist_diff, b.regional_hist_diff)) << name;
  EXPECT_TRUE(same_bits(a.median_region_diff, b.median_region_diff)) << name;
  EXPECT_TRUE(same_bits(a.pixel_diff, b.pixel_diff)) << name;
}

TEST(Scheduling, PoolAndCallingThreadAgree) {
  struct Case {
    std::uint32_t width, height;
    std::uint64_t groups;
  };
  // 768 and 800 wide at 64 high have 23 and 24 groups: on either side of the pool threshold.
  // 1072 wide is the narrowest row the pool searches in two pieces (32 groups), 1920 wide has
  // three pieces of 19 and 20.
  const Case cases[] = {
      {768, 64, 23}, {800, 64, 24}, {1072, 64, 32}, {250, 250, 49}, {1920, 1080, 1947}};
  for (const Case& c : cases) {
    ASSERT_EQ(
        group_origins((c.width + 15) / 16).size() * group_origins((c.height + 15) / 16).size(),
        c.groups);
    const LumaFrame previous = gradient_frame(c.width, c.height, c.width);
    LumaFrame current = shifted_right(previous, 2, c.height);
    for (std::size_t i = 0; i < current.bytes.size(); i += 97) current.bytes[i] ^= 0x24;
    for (const std::int32_t r : {0, 4, 7}) {
      if (c.width == 1920 && r != 4) continue;
      const std::string name =
          std::to_string(c.width) + "x" + std::to_string(c.height) + " R " + std::to_string(r);
      const FrameMetrics sequential =
          measure(previous, current, r, 2000, MotionScheduling::ForceSequential);
      ASSERT_GT(sequential.inter_cost, 0u) << name;
      expect_identical(sequential,
                       measure(previous, current, r, 2000, MotionScheduling::ForceParallel), name);
      expect_identical(sequential, measure(previous, current, r, 2000, MotionScheduling::Automatic),
                       name);
    }
  }
}

// One call that builds the new picture's histograms and measures it gives what the two steps
// give, on every path (skipped, single blocks, grouped on either side of the pool threshold)
// and with every scheduling.
TEST(Scheduling, MeasuringANewFrameEqualsCountingThenMeasuring) {
  struct Case {
    std::uint32_t width, height;
  };
  const Case cases[] = {{32, 32},  {33, 33},   {160, 40},  {160, 90},  {768, 64},
                        {800, 64}, {1072, 64}, {640, 480}, {1001, 203}};
  for (const Case& c : cases) {
    // A new scene's brightness in the lower half, so that every difference is non-trivial.
    const LumaFrame previous = noise_frame(c.width, c.height, c.width, 0, 160);
    LumaFrame current = shifted_right(previous, 1, c.height);
    for (std::size_t i = current.bytes.size() / 2; i < current.bytes.size(); ++i)
      current.bytes[i] = static_cast<std::uint8_t>(255 - current.bytes[i] / 3);
    const PictureView p = view_of(previous), cur = view_of(current);
    const PictureHistograms previous_hist = build_histograms(p.bytes, p.width, p.height);
    const PictureHistograms current_hist = build_histograms(cur.bytes, cur.width, cur.height);
    const FrameMetrics expected = measure_frame(p, previous_hist, cur, current_hist, 4, 2000,
                                                MotionScheduling::ForceSequential);
    ASSERT_GT(expected.pixel_diff, 0.0);
    ASSERT_GT(expected.median_region_diff, 0.0);
    for (const MotionScheduling scheduling :
         {MotionScheduling::ForceSequential, MotionScheduling::ForceParallel,
          MotionScheduling::Automatic}) {
      const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                               " scheduling " + std::to_string(static_cast<int>(scheduling));
      const MeasuredFrame measured = measure_new_frame(p, previous_hist, cur, 4, 2000, scheduling);
      EXPECT_EQ(measured.histograms, current_hist) << name;
      expect_identical(expected, measured.metrics, name);
    }
  }
}

TEST_F(MeasureFrameDeathTest, MeasuringANewFrameThatIsNotComparableAborts) {
  const LumaFrame a = noise_frame(800, 64, 1), b = noise_frame(800, 48, 1);
  const PictureHistograms a_hist = build_histograms(a.bytes, a.width, a.height);
  EXPECT_DEATH(measure_new_frame(view_of(a), a_hist, view_of(b), 4, 2000), "not comparable");
}

}  // namespace
}  // namespace tarnvel
