/*
 * Pins how a frame is judged a cut or not from its metrics and from the state left by the frames
 * before it. The frame tests set up a DetectorState, derive the effective thresholds from it and
 * have the frame judged, which updates the frame counter and the score history in place. Calls on
 * one state therefore depend on their order. A cut can come from motion above the threshold, from
 * a majority of blocks, or from borderline motion backed by a high enough content score.
 */
#include "detector/frame_decision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "detector/effective_thresholds.h"
#include "support/record_builders.h"

namespace tarnvel {
namespace {

using testing::metrics;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// A state long past its last motion cut, so that its effective motion threshold (T_eff in the
// cases below) is the base threshold (90 by default).
DetectorState settled_state(const DetectorParameters& parameters = {}) {
  DetectorState state(parameters);
  // 30 is the smallest count at which the raise is gone; at 29 the motion threshold is still 94.
  state.frames_since_motion_cut = 30;
  return state;
}

bool judge(DetectorState& state, const FrameMetrics& m) {
  // The thresholds are computed before the state changes, so a motion cut raises the threshold of
  // the next frame, not its own.
  return judge_comparable_frame(state, m, effective_thresholds(state));
}

TEST(EffectiveThresholds, RaisedAfterAMotionCutAndFadingOut) {
  struct Case {
    std::uint64_t s;
    std::int32_t base_intra;
    std::int32_t intra;
    double motion;
  };
  constexpr std::int32_t kMaxI32 = std::numeric_limits<std::int32_t>::max();
  // The motion raise is 4 * (30 - s): 116 at s = 1, 80 at 10, 4 at 29, and nothing from 30 on,
  // where an unsigned 30 - s would wrap for kMaxU64. The intra raise is already gone at 10. For
  // -5000 the raise of 1215 leaves -3785, so the result is 0 and not 1215.
  const std::vector<Case> cases = {
      {1, 2000, 3215, 206.0},
      {9, 2000, 2015, 174.0},
      {10, 2000, 2000, 170.0},
      {29, 2000, 2000, 94.0},
      {30, 2000, 2000, 90.0},
      {kMaxU64, 2000, 2000, 90.0},
      {1, -5000, 0, 206.0},               // a negative threshold counts as 0
      {12, -1, 0, 162.0},                 // also without a raise
      {1, kMaxI32 - 10, kMaxI32, 206.0},  // the raise saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "s = " << c.s << ", intra " << c.base_intra);
    const EffectiveThresholds t = effective_thresholds(c.s, 90.0, c.base_intra);
    EXPECT_EQ(t.intra_threshold, c.intra);
    EXPECT_DOUBLE_EQ(t.motion_threshold, c.motion);
  }
}

// With T_eff = 90 and an empty history (adaptive threshold 0.2).
TEST(FrameDecision, MotionRuleAndBorderlineContentRule) {
  struct Case {
    std::string name;
    FrameMetrics m;
    bool cut;
  };
  // The borderline band starts at 0.85 * 90 = 76.5 inclusive, while the motion rule needs strictly
  // more than 90. A block majority means twice the count exceeds the total: 34 > 32 cuts, 32 > 32
  // does not. Doubling 2^63 in 64 bits would wrap to 0 and lose the cut.
  const std::vector<Case> cases = {
      {"motion equal to T_eff", metrics().motion(90.0), false},
      {"motion just above T_eff, nothing else", metrics().motion(std::nextafter(90.0, kInf)), true},
      {"0.9 T_eff with a clear content change", metrics().motion(81.0).content(0.5), true},
      {"0.9 T_eff with a small content change", metrics().motion(81.0).content(0.19), false},
      {"exactly 0.85 T_eff", metrics().motion(76.5).content(0.5), true},
      {"below 0.85 T_eff", metrics().motion(76.49).content(0.5), false},
      {"0.8 T_eff, block majority", metrics().motion(72.0).blocks(17, 32), true},
      {"0.8 T_eff, exactly half the blocks", metrics().motion(72.0).blocks(16, 32).content(1.0),
       false},
      {"doubling saturates", metrics().blocks(std::uint64_t{1} << 63, 5), true},
      {"no blocks at all", metrics().blocks(0, 0).content(1.0), false},
      {"NaN motion", metrics().motion(kNaN).content(1.0), false},
      {"histogram barely moved", metrics().motion(81.0).pixel(1.0).global(0.0299), false},
      {"histogram moved just enough", metrics().motion(81.0).pixel(1.0).global(0.03), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh state, since judging a frame changes the history and the counter.
    DetectorState state = settled_state();
    EXPECT_EQ(judge(state, c.m), c.cut);
  }
}

TEST(FrameDecision, MinimumScoreBlocksTheContentRule) {
  DetectorParameters settings;
  // 0.59 is well above the adaptive floor of 0.2, so only this minimum rejects it; a score equal
  // to the minimum passes.
  settings.min_score = 0.6;
  DetectorState state = settled_state(settings);
  EXPECT_FALSE(judge(state, metrics().motion(81.0).content(0.59)));
  EXPECT_TRUE(judge(state, metrics().motion(81.0).content(0.6)));
}

TEST(FrameDecision, ContentRuleNeedsAPositiveFiniteThreshold) {
  struct Case {
    std::string name;
    double motion_threshold;
    std::uint64_t s;
    FrameMetrics m;
    bool cut;
  };
  // What must be positive is the raised threshold, not the base: -90 at s = 1 becomes -90 + 116 =
  // 26. Motion 25 is below that but above 0.85 * 26 = 22.1, so the content rule decides.
  const std::vector<Case> cases = {
      {"zero", 0.0, 30, metrics().content(1.0), false},
      {"infinite", kInf, 30, metrics().motion(kInf).content(1.0), false},
      {"NaN", kNaN, 30, metrics().motion(50.0).content(1.0), false},
      {"negative: every motion is above it", -10.0, 30, metrics(), true},
      {"negative base made positive by the raise", -90.0, 1, metrics().motion(25.0).content(1.0),
       true},
      {"the block majority still counts", kInf, 30, metrics().motion(kInf).blocks(2, 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectorParameters settings;
    settings.motion_threshold = c.motion_threshold;
    DetectorState state(settings);
    state.frames_since_motion_cut = c.s;
    EXPECT_EQ(judge(state, c.m), c.cut);
  }
}

TEST(FrameDecision, OnlyMotionCutsRestartTheRaise) {
  DetectorState state = settled_state();
  ASSERT_TRUE(judge(state, metrics().motion(81.0).content(0.5)));  // content cut
  EXPECT_EQ(state.frames_since_motion_cut, 31u);
  ASSERT_TRUE(judge(state, metrics().motion(200.0)));
  EXPECT_EQ(state.frames_since_motion_cut, 1u);
  // Right after it T_eff is 206: the same motion is no longer a cut.
  EXPECT_FALSE(judge(state, metrics().motion(200.0)));
  EXPECT_EQ(state.frames_since_motion_cut, 2u);

  // The counter stays at its maximum; wrapping to 0 would bring the raise back.
  state.frames_since_motion_cut = kMaxU64;
  EXPECT_FALSE(judge(state, metrics()));
  EXPECT_EQ(state.frames_since_motion_cut, kMaxU64);
}

TEST(FrameDecision, ThresholdComesFromTheHistoryBeforeTheFrame) {
  DetectorState state = settled_state();
  // These frames are no cuts, yet their scores enter the history all the same.
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(judge(state, metrics().content(0.5)));
  // Four scores: still the floor, so 0.25 is enough.
  EXPECT_TRUE(judge(state, metrics().motion(81.0).content(0.25)));
  // Now five scores (0.5 0.5 0.5 0.5 0.25): the trimmed mean 0.5 is the threshold.
  EXPECT_TRUE(judge(state, metrics().motion(81.0).content(0.5)));
  // A plain mean of the six scores now held, 2.75 / 6 or about 0.458, would let 0.49 through.
  EXPECT_FALSE(judge(state, metrics().motion(81.0).content(0.49)));
  EXPECT_EQ(state.score_history.size(), 7u);
}

TEST(FrameDecision, HistoryKeepsTheWindowAndNothingForWindowZero) {
  DetectorState state = settled_state();
  // With 35 scores and room for 30, the oldest five, 0.01 to 0.05, drop out.
  for (int i = 1; i <= 35; ++i) judge(state, metrics().content(i / 100.0));
  ASSERT_EQ(state.score_history.size(), 30u);
  EXPECT_DOUBLE_EQ(state.score_history.front(), 0.06);
  EXPECT_DOUBLE_EQ(state.score_history.back(), 0.35);

  DetectorParameters settings;
  settings.history_window = 0;
  DetectorState empty = settled_state(settings);
  for (int i = 0; i < 10; ++i) judge(empty, metrics().content(0.9));
  EXPECT_TRUE(empty.score_history.empty());
  // The threshold stays at the floor 0.2, far below the scores seen.
  EXPECT_TRUE(judge(empty, metrics().motion(81.0).content(0.21)));
}

TEST(FrameDecision, BothWeightsZeroScoreTheLargerDifference) {
  DetectorParameters settings;
  settings.pixel_weight = 0.0;
  settings.hist_weight = 0.0;
  DetectorState state = settled_state(settings);
  judge(state, metrics().pixel(0.3).global(0.1));
  judge(state, metrics().pixel(0.1).global(0.4));
  // Exact comparison works because the larger difference is stored as it is, without weighting
  // arithmetic.
  EXPECT_EQ(state.score_history, (std::deque<double>{0.3, 0.4}));
}

}  // namespace
}  // namespace tarnvel
