#include "detector/content_rule.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "support/record_builders.h"

namespace tarnvel {
namespace {

using testing::metrics;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CombinedScore, WeighsOrFallsBackToTheLargerDifference) {
  struct Case {
    std::string name;
    double pixel_weight, hist_weight, pixel, global, score;
  };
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

TEST(TotalOrderSort, BothSortPathsGiveTheSameOrder) {
  const std::vector<double> ascending = {-kNaN, -kInf, -1.0, -0.0, 0.0, 0.5, kInf, kNaN};
  // 20 values take the insertion sort, 21 the merge sort.
  for (std::size_t size : {8u, 20u, 21u, 40u}) {
    SCOPED_TRACE(size);
    std::vector<double> values;
    std::vector<double> expected;
    for (std::size_t i = 0; i < size; ++i) values.push_back(ascending[(i * 5) % ascending.size()]);
    for (double v : ascending) {
      for (std::size_t i = 0; i < size; ++i) {
        if (std::bit_cast<std::uint64_t>(values[i]) == std::bit_cast<std::uint64_t>(v)) {
          expected.push_back(v);
        }
      }
    }
    sort_by_total_order(values);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(expected[i]))
          << "at " << i;
    }
  }
}

TEST(AdaptiveThreshold, TrimsTheExtremesAndAddsThreeDeviations) {
  std::vector<double> ramp;  // 0.00 ... 0.29 in shuffled order
  for (int i = 0; i < 30; ++i) ramp.push_back(((i * 7) % 30) / 100.0);

  struct Case {
    std::string name;
    std::vector<double> history;
    double threshold;
  };
  const std::vector<Case> cases = {
      {"four scores: the floor", {0.9, 0.9, 0.9, 0.9}, 0.2},
      // Middle 0.25, 0.5, 0.75: mean 0.5, population variance 0.125 / 3.
      {"five scores drop one at each end",
       {1.0, 0.25, 0.5, 0.75, 0.0},
       0.5 + 3 * std::sqrt(0.125 / 3)},
      // Middle six 0.5 and one 0.8.
      {"nine scores drop one at each end",
       {0.0, 0.5, 0.9, 0.5, 0.8, 0.5, 0.5, 0.5, 0.5},
       0.8577915383578372},
      // Middle seven 0.5 and one 0.8.
      {"ten scores drop one at each end",
       {0.0, 0.5, 0.9, 0.5, 0.8, 0.5, 0.5, 0.5, 0.5, 0.5},
       0.8351470224947665},
      // Middle 0.03 ... 0.26: mean 0.145, deviation 0.01 * sqrt((24^2 - 1) / 12).
      {"thirty scores drop three at each end", ramp, 0.145 + 0.03 * std::sqrt(575.0 / 12)},
      {"raised to the floor", {0.1, 0.1, 0.1, 0.1, 0.1}, 0.2},
      {"NaNs of either sign sort to the ends and are dropped", {kNaN, 0.5, -kNaN, 0.5, 0.5}, 0.5},
      {"infinities are dropped the same way", {kInf, 0.5, -kInf, 0.5, 0.5}, 0.5},
      {"a NaN in the middle gives the floor", {kNaN, kNaN, 0.5, 0.5, 0.5}, 0.2},
      // The mean is infinite and the variance NaN, so the threshold is NaN.
      {"infinities in the middle give the floor", {kInf, kInf, kInf, 0.5, 0.5}, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::deque<double> history(c.history.begin(), c.history.end());
    EXPECT_NEAR(adaptive_threshold(history, 3.0, 0.2), c.threshold, 1e-12);
  }
}

TEST(ScoreHistory, KeepsTheNewestWindowOldestFirst) {
  std::deque<double> history;
  for (double score : {0.1, 0.2, 0.3, 0.4, 0.5}) remember_score(history, 3, score);
  EXPECT_EQ(history, (std::deque<double>{0.3, 0.4, 0.5}));

  std::deque<double> none;
  for (double score : {0.1, 0.2}) remember_score(none, 0, score);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tarnvel
