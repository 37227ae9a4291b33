/*
 * Pins down how candidate cuts are found in a run of frame records and how one of a group is
 * chosen to stand for it. The tests shape a RecordRun by frame number, have gather_evidence turn
 * its records into evidence, and pass that to the function under test. Those functions work in
 * positions, which start at 0 while frames start at 1, so results are turned back into frames
 * before they are compared. Most cases sit on or just beside a threshold, so a changed limit or a
 * swapped strict comparison shows up as a failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "postprocess/postprocess.h"
#include "support/record_builders.h"

namespace tarnvel {
namespace {

using ::testing::ElementsAreArray;
using testing::RecordRun;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keeps the order of the positions, so the callers' comparisons check order as well as content.
std::vector<std::uint64_t> frames_of(const RunEvidence& evidence,
                                     const std::vector<Position>& positions) {
  std::vector<std::uint64_t> frames;
  for (Position p : positions) frames.push_back(evidence.records[p].frame);
  return frames;
}

// A neighbour stops a peak when it is equal or higher, rather than a peak having to be proven
// higher than its neighbours. The difference shows with NaN, for which each ordered comparison is
// false: 0.5 between two NaNs stays a peak, and so does a NaN between numbers.
TEST(LocalPeak, ComparesWithTheNeighboursInsideTheRun) {
  struct Case {
    std::vector<double> values;
    Position position;
    bool peak;
  };
  const std::vector<Case> cases = {
      {{0.1, 0.5, 0.2}, 1, true},
      {{0.5, 0.5, 0.2}, 1, false},  // an equal neighbour is enough to stop a peak
      {{0.1, 0.5, 0.6}, 1, false},
      {{0.5, 0.4}, 0, true},  // the first position has one neighbour
      {{0.4, 0.5}, 0, false},
      {{0.4, 0.5}, 1, true},  // so does the last
      {{0.7}, 0, true},
      {{kNaN, 0.5, kNaN}, 1, true},  // NaN never reaches a value
      {{0.2, kNaN, 0.1}, 1, true},   // nor does anything reach NaN
      {{0.1, kInf, kInf}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "position " << c.position << " of " << ::testing::PrintToString(c.values));
    EXPECT_EQ(is_local_peak(c.values, c.position), c.peak);
  }
}

TEST(ActiveCount, CountsTwelvePositionsEachWayClippedToTheRun) {
  RecordRun run(40);
  run.busy(1, 40);
  // at() takes a frame number, so this makes position 29 the only inactive one.
  run.at(30).global_hist_diff = 0.0799;  // just below active
  const RunEvidence evidence = gather_evidence(run.records());
  // Position 0 sees positions 0 to 12, which is 13; position 12 is the first with a full window, 0
  // to 24, which is 25. Position 16 reaches up to 28 and position 17 up to 29, where it loses one.
  EXPECT_EQ(active_count(evidence, 0), 13u);
  EXPECT_EQ(active_count(evidence, 12), 25u);
  EXPECT_EQ(active_count(evidence, 16), 25u);  // the window ends just before frame 30
  EXPECT_EQ(active_count(evidence, 17), 24u);
  EXPECT_EQ(active_count(evidence, 39), 12u);  // 13 positions, one of them inactive
}

TEST(ActiveCount, IncludesTheMedianInTheChangeScore) {
  RecordRun run(30);
  run.at(5).global_hist_diff = 0.07;
  run.at(5).median_region_diff = 0.1;  // 0.07 + 0.01 reaches 0.08
  run.at(6).global_hist_diff = 0.07;
  // 0.07 plus a tenth of 0.09 is 0.079, just short of 0.08, so of the two frames in the window
  // only frame 5 counts.
  run.at(6).median_region_diff = 0.09;
  const RunEvidence evidence = gather_evidence(run.records());
  EXPECT_EQ(active_count(evidence, 0), 1u);
}

// Every case decides about frame 20 of a 40-record run (and must not create other candidates).
TEST(Candidates, FollowTheExclusionsAndPeakRules) {
  struct Case {
    std::string name;
    std::function<void(RecordRun&)> setup;
    std::vector<std::uint64_t> candidates;
  };
  const std::vector<Case> cases = {
      {"score peak at both thresholds", [](RecordRun& r) { r.peak(20, 0.1, 70.0); }, {20}},
      {"change just below", [](RecordRun& r) { r.peak(20, 0.0999, 100.0); }, {}},
      {"motion just below", [](RecordRun& r) { r.peak(20, 0.3, 69.9); }, {}},
      {"infinite motion passes", [](RecordRun& r) { r.peak(20, 0.3, kInf); }, {20}},
      {"NaN motion fails", [](RecordRun& r) { r.peak(20, 0.3, kNaN); }, {}},
      {"median adds a tenth",
       [](RecordRun& r) {
         // The change score is 0.05 + 0.5 / 10 = 0.1, exactly the threshold; the histogram change
         // alone would fall short.
         r.peak(20, 0.05, 100.0);
         r.at(20).median_region_diff = 0.5;
       },
       {20}},
      {"equal neighbours are no peaks",
       [](RecordRun& r) {
         r.peak(20, 0.3);
         r.peak(21, 0.3);
       },
       {}},
      {"regional peak at both thresholds",
       [](RecordRun& r) {
         // Both values sit on their limits. The change score stays at 0.05, under the 0.1 a score
         // peak needs, so only the regional rule can pick this frame.
         r.at(20).global_hist_diff = 0.05;
         r.at(20).regional_hist_diff = 0.22;
       },
       {20}},
      {"regional peak needs a still global histogram",
       [](RecordRun& r) {
         r.at(20).global_hist_diff = 0.051;
         r.at(20).regional_hist_diff = 0.5;
       },
       {}},
      {"raw cut alone in a quiet stretch",
       [](RecordRun& r) {
         r.peak(20, 0.5);
         r.at(20).decision = true;
       },
       {20}},
      {"raw cut right after a raw cut in a quiet stretch",
       [](RecordRun& r) {
         // Frame 20 is set up as in the case before, so the raw cut at 19 is what excludes it.
         // Frame 19 drops out as well, its 0.2 being below the neighbouring 0.5.
         r.peak(19, 0.2);
         r.at(19).decision = true;
         r.peak(20, 0.5);
         r.at(20).decision = true;
       },
       {}},
      {"raw cut in a busy stretch without strong motion",
       [](RecordRun& r) {
         // Frames 8 to 32 fill the whole window of frame 20, twelve each side. This case and the
         // next differ only in motion, 119 against 120, which puts the limit between them.
         r.peak(20, 0.25, 119.0);
         r.at(20).decision = true;
         r.busy(8, 32);
       },
       {}},
      {"raw cut in a busy stretch with strong motion",
       [](RecordRun& r) {
         r.peak(20, 0.25, 120.0);
         r.at(20).decision = true;
         r.busy(8, 32);
       },
       {20}},
      {"strong cut that is no peak",
       [](RecordRun& r) {
         // The 0.4 at frame 21 keeps frame 20 from being a peak, so only the strong cut rule can
         // let it in. Frame 21 itself fails on its motion of 50, below 70.
         r.strong_cut(20, 0.2);
         r.peak(21, 0.4, 50.0);
         r.busy(14, 26);
       },
       {20}},
      {"strong cut needs a busy stretch",
       [](RecordRun& r) {
         r.strong_cut(20, 0.2);
         r.peak(21, 0.4, 50.0);
       },
       {}},
      {"strong cut needs a modest histogram change",
       [](RecordRun& r) {
         // One step above the 0.2 that passed in the busy stretch; everything else is the same as
         // there.
         r.strong_cut(20, 0.21);
         r.peak(21, 0.4, 50.0);
         r.busy(14, 26);
       },
       {}},
      {"busy stretch, slow frame, little change",
       [](RecordRun& r) {
         // Frames 14 to 26 give 13 active positions in the window of frame 20. A motion of 89
         // counts as slow here, so the change decides: 0.19 fails and 0.2 in the next case passes.
         r.peak(20, 0.19, 89.0);
         r.busy(14, 26);
       },
       {}},
      {"busy stretch, slow frame, clear change",
       [](RecordRun& r) {
         r.peak(20, 0.2, 89.0);
         r.busy(14, 26);
       },
       {20}},
      {"very busy stretch, slow frame",
       [](RecordRun& r) {
         // With the whole run busy the window holds 25 active positions, and even a change of 0.5
         // no longer makes up for slow motion. At 90, in the next case, it passes.
         r.peak(20, 0.5, 89.0);
         r.busy(1, 40);
       },
       {}},
      {"very busy stretch, fast frame",
       [](RecordRun& r) {
         r.peak(20, 0.5, 90.0);
         r.busy(1, 40);
       },
       {20}},
      {"both ends compare with one neighbour",
       [](RecordRun& r) {
         r.peak(1, 0.3);
         r.peak(40, 0.3);
       },
       {1, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRun run(40);
    c.setup(run);
    const RunEvidence evidence = gather_evidence(run.records());
    EXPECT_THAT(frames_of(evidence, find_candidates(evidence)), ElementsAreArray(c.candidates));
  }
}

// Each case lists its members in the order they are passed in, because that order settles ties.
TEST(Representative, PrefersTheEarliestStrongCutThenTheHighestChange) {
  struct Case {
    std::string name;
    std::function<void(RecordRun&)> setup;
    std::vector<std::uint64_t> members;  // frames, in list order
    std::optional<std::uint64_t> chosen;
  };
  const std::vector<Case> cases = {
      {"empty list", [](RecordRun&) {}, {}, std::nullopt},
      {"highest change",
       [](RecordRun& r) { r.peak(10, 0.3).peak(12, 0.5).peak(14, 0.4); },
       {10, 12, 14},
       12},
      {"tie goes to the last in the list",
       [](RecordRun& r) { r.peak(10, 0.5).peak(12, 0.5); },
       {12, 10},
       10},
      {"total order puts +0 above -0",
       [](RecordRun& r) {
         r.at(10).global_hist_diff = 0.0;
         r.at(12).global_hist_diff = -0.0;
         // The median must be -0 as well: adding a tenth of +0 to -0 gives +0. The scores would
         // then tie, and frame 12, last in the list, would win.
         r.at(12).median_region_diff = -0.0;
       },
       {10, 12},
       10},
      {"total order puts NaN on top",
       [](RecordRun& r) { r.peak(10, 0.9).peak(12, kNaN); },
       {10, 12},
       12},
      {"strong cut beats a higher change",
       [](RecordRun& r) {
         r.busy(1, 40);
         r.peak(10, 0.9).strong_cut(12);
       },
       {10, 12},
       12},
      {"earliest strong cut by frame, not by list order",
       [](RecordRun& r) {
         r.busy(1, 40);
         // Frame 12 is neither first nor last in the list, and frame 14 has the higher change, so
         // only the earliest-frame rule leads to 12.
         r.strong_cut(14, 0.2).strong_cut(12, 0.1).strong_cut(16, 0.1);
       },
       {14, 12, 16},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRun run(40);
    c.setup(run);
    const RunEvidence evidence = gather_evidence(run.records());
    std::vector<Position> positions;
    // Turns a frame into its position, frame 12 into 11. Members must be 1 or more, as 0 would
    // wrap round.
    for (std::uint64_t f : c.members) positions.push_back(f - 1);
    const std::optional<Position> chosen = choose_representative(evidence, positions);
    // Stops the test on a mismatch, so that below both optionals hold a value whenever one does.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(evidence.records[*chosen].frame, *c.chosen);
    }
  }
}

}  // namespace
}  // namespace tarnvel
