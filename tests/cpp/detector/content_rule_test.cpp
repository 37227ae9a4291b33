/*
 * Checks with a table of cases how a frame's pixel and histogram differences blend into one score,
 * and which value is used when neither weight counts.
 */
#include "detector/content_rule.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/record_builders.h"

namespace tarnvel {
namespace {

using testing::metrics;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CombinedScore, WeighsOrFallsBackToTheLargerDifference) {
  struct Case {
    std::string name;
    double pixel_weight, hist_weight, pixel, global, score;
  };
  // A weight that counts as 0 drops out before normalising: -1.0 and 0.3 give 0.3 * 0.1 / 0.3 =
  // 0.1. In the last case std::max(NaN, 0.1) would return NaN, because NaN < 0.1 is false, yet 0.1
  // is expected.
  const std::vector<Case> cases = {
      {"default weights", 0.7, 0.3, 0.5, 0.1, 0.7 * 0.5 + 0.3 * 0.1},
      {"weights are normalised", 7.0, 3.0, 0.5, 0.1, (7.0 * 0.5 + 3.0 * 0.1) / 10.0},
      {"negative weight counts as 0", -1.0, 0.3, 0.5, 0.1, 0.1},
      {"NaN weight counts as 0", kNaN, 0.3, 0.5, 0.1, 0.1},
      {"both 0: the larger", 0.0, 0.0, 0.3, 0.1, 0.3},
      {"both 0: the larger, other way", 0.0, 0.0, 0.1, 0.3, 0.3},
      {"weights within epsilon count as none", 1e-17, 1e-17, 0.3, 0.1, 0.3},
      {"both 0 and NaN pixel difference", 0.0, 0.0, kNaN, 0.1, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(
        combined_score(metrics().pixel(c.pixel).global(c.global), c.pixel_weight, c.hist_weight),
        c.score);
  }
}

}  // namespace
}  // namespace tarnvel
