/*
 * Feeds pictures to observe_frame one at a time and checks what each call leaves behind: a
 * keyframe flag, a record and a trace line once there is an earlier frame, and the state carried
 * into the next call. Most tests use one object that owns settings, state and outputs, so they can
 * preset counters or history between calls. Order matters, because a picture is measured against
 * the one handed in just before it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "detector/observe_frame.h"

namespace tarnvel {
namespace {

using ::testing::ElementsAre;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Noise from a seeded mt19937, whose sequence the C++ standard fixes, so equal arguments give
// equal bytes. Calling it twice with one size and seed is how the tests make a still picture.
LumaFrame textured(std::uint32_t width, std::uint32_t height, unsigned seed = 1) {
  std::mt19937 random(seed);
  // Widening width first keeps the product from being formed in 32 bits.
  LumaFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  for (auto& byte : frame.bytes) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// A detector run with trace on, collecting the lines instead of writing them to stderr.
struct TracedRun {
  // Has to stay declared before state, whose initializer reads it: members are initialized in
  // declaration order.
  DetectionSettings settings = [] {
    DetectionSettings s;
    s.trace = true;
    return s;
  }();
  DetectorState state{settings.detector, settings.trace};
  DetectorOutputs outputs;
  std::vector<std::string> lines;

  TracedRun() {
    // The sink captures this, so a copied TracedRun would go on writing into the lines of the
    // original. Each view is turned into an owning string, which stays valid after the call.
    state.trace_sink = [this](std::string_view line) { lines.emplace_back(line); };
  }

  // By value, so that tests can pass temporaries although observe_frame swaps buffers with its
  // argument; the buffer handed back dies with the parameter.
  void observe(LumaFrame picture) { observe_frame(state, outputs, picture); }
};

TEST(ObserveFrame, OneFrameIsACutWithoutRecordOrTrace) {
  TracedRun run;
  // Preset to values a fresh state would not hold, so the checks below can tell "left alone" from
  // "reset".
  run.state.frames_since_motion_cut = 7;
  run.state.score_history = {0.4};
  run.observe(textured(64, 64));

  EXPECT_THAT(run.outputs.keyframe_flags, ElementsAre(true));
  EXPECT_TRUE(run.outputs.records.empty());
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.state.frame_counter, 1u);
  EXPECT_EQ(run.state.previous.bytes.size(), 64u * 64u);
  EXPECT_EQ(run.state.frames_since_motion_cut, 7u);
  EXPECT_EQ(run.state.score_history, std::deque<double>{0.4});
}

TEST(ObserveFrame, SizeChangeStartsOver) {
  TracedRun run;
  run.observe(textured(64, 64));
  run.state.frames_since_motion_cut = 12;
  run.state.score_history = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  run.observe(textured(48, 64));

  EXPECT_THAT(run.outputs.keyframe_flags, ElementsAre(true, true));
  EXPECT_THAT(run.outputs.records, ElementsAre(FrameRecord{1, kInf, 1.0, 1.0, 1.0, true}));
  EXPECT_TRUE(run.state.score_history.empty());
  // A cut leaves 1 here, not 0, whatever the count was before.
  EXPECT_EQ(run.state.frames_since_motion_cut, 1u);
  EXPECT_THAT(run.lines, ElementsAre("1,inf,inf,1.000000,1.000000,1.000000,0,0,0,1\n"));
}

TEST(ObserveFrame, EmptyPictureIsNeverComparable) {
  TracedRun run;
  run.observe(textured(64, 64));
  // The empty picture differs in size from its predecessor, and the third picture differs from the
  // empty one, so both start over. Only the last pair is measured. The first frame has no record,
  // hence records[1] belongs to the third picture.
  run.observe(LumaFrame{});
  run.observe(textured(64, 64));
  run.observe(textured(64, 64));
  EXPECT_THAT(run.outputs.keyframe_flags, ElementsAre(true, true, true, false));
  ASSERT_EQ(run.outputs.records.size(), 3u);
  EXPECT_EQ(run.outputs.records[1].motion_score, kInf);
  EXPECT_EQ(run.outputs.records[2].global_hist_diff, 0.0);
}

TEST(ObserveFrame, StillPictureIsMeasuredAndNoCut) {
  TracedRun run;
  run.observe(textured(64, 64));
  run.observe(textured(64, 64));

  ASSERT_THAT(run.outputs.keyframe_flags, ElementsAre(true, false));
  const FrameRecord& record = run.outputs.records.at(0);
  EXPECT_EQ(record.frame, 1u);
  EXPECT_FALSE(record.decision);
  EXPECT_LT(record.motion_score, 206.0);
  EXPECT_EQ(record.global_hist_diff, 0.0);
  EXPECT_EQ(record.regional_hist_diff, 0.0);
  EXPECT_EQ(run.state.frames_since_motion_cut, 2u);
  EXPECT_EQ(run.state.score_history, std::deque<double>{0.0});
  // 64 x 64 has one 2 x 2 group of inner blocks; the effective motion
  // threshold is 90 + 116 right after the start.
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_THAT(run.lines[0], ::testing::StartsWith("1,"));
  // None of the 4 blocks is cheaper on its own. The inter cost that follows is deliberately not
  // matched.
  EXPECT_THAT(run.lines[0], ::testing::HasSubstr(",206.000000,0.000000,0.000000,0.000000,0,4,"));
  EXPECT_THAT(run.lines[0], ::testing::EndsWith(",0\n"));
}

TEST(ObserveFrame, FlatPictureAfterTextureIsAMotionCut) {
  TracedRun run;
  run.observe(textured(64, 64));
  // Every flat block is cheaper on its own than predicted from the texture.
  run.observe(LumaFrame{64, 64, std::vector<std::uint8_t>(64 * 64, 128)});
  EXPECT_THAT(run.outputs.keyframe_flags, ElementsAre(true, true));
  // Without the cut the count would be 2, as for the still picture.
  EXPECT_EQ(run.state.frames_since_motion_cut, 1u);
}

TEST(ObserveFrame, HandsThePictureOverBySwappingBuffers) {
  DetectorState state(DetectorParameters{});
  DetectorOutputs outputs;
  LumaFrame first = textured(64, 64, 1);
  // Swapping vectors keeps their storage, so comparing addresses shows that no bytes were copied.
  const std::uint8_t* first_storage = first.bytes.data();
  observe_frame(state, outputs, first);
  EXPECT_EQ(state.previous.bytes.data(), first_storage);
  EXPECT_EQ(state.previous.width, 64u);

  LumaFrame second = textured(64, 64, 2);
  const std::uint8_t* second_storage = second.bytes.data();
  observe_frame(state, outputs, second);
  EXPECT_EQ(state.previous.bytes.data(), second_storage);
  EXPECT_EQ(second.bytes.data(), first_storage);  // back to the caller for refilling
  // The histograms must be replaced together with the picture, or the next frame would be compared
  // with those of an older one.
  EXPECT_EQ(state.previous_histograms,
            build_histograms(state.previous.bytes, state.previous.width, state.previous.height));
}

TEST(ObserveFrame, FrameCounterSaturates) {
  TracedRun run;
  run.observe(textured(64, 64));
  // Adding one to this value would wrap to 0, and the second record below would then carry frame
  // 0.
  run.state.frame_counter = std::numeric_limits<std::uint64_t>::max();
  run.observe(textured(32, 32));
  run.observe(textured(32, 32));
  ASSERT_EQ(run.outputs.records.size(), 2u);
  EXPECT_EQ(run.outputs.records[0].frame, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(run.outputs.records[1].frame, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(run.state.frame_counter, std::numeric_limits<std::uint64_t>::max());
}

TEST(ObserveFrame, TraceGoesToStandardErrorOnlyWhenSet) {
  DetectorState state(DetectorParameters{});
  DetectorOutputs outputs;
  LumaFrame a = textured(64, 64), b = textured(32, 32), c = textured(48, 48);

  ::testing::internal::CaptureStderr();
  observe_frame(state, outputs, a);
  // The size change gives this frame something to report, so the silence comes from the trace
  // flag.
  observe_frame(state, outputs, b);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // No trace_sink is set, so the line goes to stderr. Its frame number 2 shows that untraced
  // frames were counted too.
  state.trace = true;
  ::testing::internal::CaptureStderr();
  observe_frame(state, outputs, c);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "2,inf,inf,1.000000,1.000000,1.000000,0,0,0,1\n");
}

}  // namespace
}  // namespace tarnvel
