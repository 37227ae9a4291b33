/*
 * Checks the arithmetic behind the adaptive cut threshold: scores are sorted, trimmed at both
 * ends, and turned into a mean plus a multiple of the deviation, never below a floor. Sorting has
 * to give NaNs and infinities a fixed place, because the trimming then decides whether they reach
 * the mean. The history is a bounded deque, and the caller supplies the sort buffer.
 */
#include "detector/score_history.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace tarnvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TotalOrderSort, BothSortPathsGiveTheSameOrder) {
  // Total order ranks by sign and bits: NaNs go to the end their sign names, and -0.0 comes before
  // 0.0. Plain < would leave NaNs unordered and the zeros equal.
  const std::vector<double> ascending = {-kNaN, -kInf, -1.0, -0.0, 0.0, 0.5, kInf, kNaN};
  // 20 values take the insertion sort, 21 the merge sort.
  for (std::size_t size : {8u, 20u, 21u, 40u}) {
    SCOPED_TRACE(size);
    std::vector<double> values;
    std::vector<double> expected;
    // 5 and 8 share no factor, so the indices run 0, 5, 2, 7, 4, 1, 6, 3 and reach each value
    // before repeating.
    for (std::size_t i = 0; i < size; ++i) values.push_back(ascending[(i * 5) % ascending.size()]);
    for (double v : ascending) {
      for (std::size_t i = 0; i < size; ++i) {
        // Compared as bits, since == is false for NaN and true for the two zeros. Gathering the
        // matches value by value builds the expected order without a sort.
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
  // 7 shares no factor with 30, so each hundredth from 0.00 to 0.29 occurs once.
  for (int i = 0; i < 30; ++i) ramp.push_back(((i * 7) % 30) / 100.0);

  struct Case {
    std::string name;
    std::vector<double> history;
    double threshold;
  };
  // In the nine-score case 0.0 and 0.9 are dropped; the mean is 3.8 / 7 and the deviation 0.3 *
  // sqrt(6) / 7, which gives 0.5429 + 3 * 0.1050 = 0.8578.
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
    std::vector<double> sorted;
    // A NaN result would fail this comparison, so the cases that expect 0.2 also prove that NaN is
    // replaced by the floor.
    EXPECT_NEAR(adaptive_threshold(history, sorted, 3.0, 0.2), c.threshold, 1e-12);
  }
}

// The sort buffer is reused from frame to frame: what an earlier frame, with a longer or a
// shorter history, left in it must not reach the threshold.
TEST(AdaptiveThreshold, ReusedSortBufferGivesTheFreshResult) {
  const std::deque<double> five = {1.0, 0.25, 0.5, 0.75, 0.0};
  std::deque<double> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(((i * 7) % 30) / 100.0);

  std::vector<double> fresh;
  const double five_alone = adaptive_threshold(five, fresh, 3.0, 0.2);
  fresh.clear();
  const double thirty_alone = adaptive_threshold(thirty, fresh, 3.0, 0.2);

  // Twelve entries are more than five and fewer than thirty, so the buffer must first shrink and
  // then grow. The second round starts from thirty sorted leftovers.
  std::vector<double> reused = {9.0, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(adaptive_threshold(five, reused, 3.0, 0.2), five_alone);
    EXPECT_EQ(adaptive_threshold(thirty, reused, 3.0, 0.2), thirty_alone);
  }
}

TEST(ScoreHistory, KeepsTheNewestWindowOldestFirst) {
  std::deque<double> history;
  for (double score : {0.1, 0.2, 0.3, 0.4, 0.5}) remember_score(history, 3, score);
  EXPECT_EQ(history, (std::deque<double>{0.3, 0.4, 0.5}));

  std::deque<double> none;
  // With a window of 0 even the score just added must go.
  for (double score : {0.1, 0.2}) remember_score(none, 0, score);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tarnvel
