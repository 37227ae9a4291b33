/*
 * Pins the exact text of a trace line: ten comma-separated fields and a newline, with doubles at
 * six decimals and the decision as 1 or 0.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "detector/trace_line.h"

namespace tarnvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TraceLine, ResetFrame) {
  // The block counts and the inter cost are left out, so their zeros in the line come from the
  // defaults of TraceFields.
  const TraceFields reset{.frame = 57,
                          .motion_score = kInf,
                          .effective_threshold = kInf,
                          .global_hist_diff = 1.0,
                          .regional_hist_diff = 1.0,
                          .median_region_diff = 1.0,
                          .decision = true};
  EXPECT_EQ(format_trace_line(reset), "57,inf,inf,1.000000,1.000000,1.000000,0,0,0,1\n");
}

TEST(TraceLine, ComparableFrameRoundsToSixDigits) {
  // 0.1234564 rounds down and 2/3 rounds up. The inter cost is the largest 64-bit value, which a
  // signed conversion would turn into -1.
  const TraceFields fields{.frame = 3,
                           .motion_score = 12.0,
                           .effective_threshold = 206.0,
                           .global_hist_diff = 0.1234564,
                           .regional_hist_diff = 2.0 / 3.0,
                           .median_region_diff = 0.0,
                           .intra_blocks = 7,
                           .block_count = 32,
                           .inter_cost = std::numeric_limits<std::uint64_t>::max(),
                           .decision = false};
  EXPECT_EQ(format_trace_line(fields),
            "3,12.000000,206.000000,0.123456,0.666667,0.000000,7,32,18446744073709551615,0\n");
}

TEST(TraceLine, LargeThresholdsKeepAllTheirDigits) {
  // 1e20 is exact as a double and needs 21 digits before the point.
  const TraceFields fields{.frame = 0, .motion_score = 1e20, .effective_threshold = -kInf};
  EXPECT_EQ(format_trace_line(fields),
            "0,100000000000000000000.000000,-inf,0.000000,0.000000,0.000000,0,0,0,0\n");
}

}  // namespace
}  // namespace tarnvel
