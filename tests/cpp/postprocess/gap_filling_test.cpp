/*
 * Checks which frames fill_gaps adds between neighbouring keyframes. Each table row becomes a run
 * of synthetic records with score peaks; the evidence gathered from it goes to fill_gaps with the
 * candidate positions and the keyframes. The frames returned must match the row's list in number
 * and order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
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

struct Inside {
  std::uint64_t frame;
  double change;
  // High enough to pass the motion threshold, so rows that leave it out turn on change and
  // position alone.
  double motion = 100.0;
};

struct Case {
  std::string name;
  std::vector<std::uint64_t> keyframes;
  std::vector<Inside> inside;
  std::vector<std::uint64_t> added;
};

// The keyframes (other than 0) are candidates too, so the cases also show that only candidates
// strictly inside a gap count.
std::vector<std::uint64_t> run_case(const Case& c) {
  RecordRun run(300);
  std::vector<Position> candidates;
  for (std::uint64_t f : c.keyframes) {
    // Frame 0 has no position: f - 1 would wrap around in unsigned arithmetic.
    if (f == 0) continue;
    run.peak(f, 0.9);
    candidates.push_back(f - 1);
  }
  for (const Inside& in : c.inside) {
    run.peak(in.frame, in.change, in.motion);
    candidates.push_back(in.frame - 1);
  }
  // Keyframes were pushed before the inside frames, so the positions are not yet ascending: 99,
  // 123, 111 becomes 99, 111, 123.
  std::sort(candidates.begin(), candidates.end());
  const RunEvidence evidence = gather_evidence(run.records());
  return fill_gaps(evidence, candidates, c.keyframes);
}

TEST(GapFilling, AddsFramesOnlyToLongGapsWithEnoughEvidence) {
  // Frames too close to an end still count towards the four needed inside a gap, but cannot be
  // added: between 100 and 124 only 112 is 12 frames from both. In the gap of 52, 140 is also far
  // enough from both ends and has the highest change, yet 115 and 125 are expected.
  const std::vector<Case> cases = {
      {"gap 23", {100, 123}, {{104, 0.5}, {108, 0.5}, {112, 0.5}, {116, 0.5}}, {}},
      {"gap 24, one of four eligible",
       {100, 124},
       {{103, 0.5}, {108, 0.5}, {112, 0.3}, {120, 0.5}},
       {112}},
      {"gap 24, three inside", {100, 124}, {{108, 0.5}, {112, 0.3}, {120, 0.5}}, {}},
      {"gap 24, none 12 frames from both ends",
       {100, 124},
       {{103, 0.5}, {111, 0.5}, {113, 0.5}, {120, 0.5}},
       {}},
      {"eligibility thresholds",
       {100, 150},
       {{112, 0.17999, 100.0}, {120, 0.5, 79.9}, {130, 0.18, 80.0}, {138, 0.5, kNaN}},
       {130}},
      {"infinite motion is eligible",
       {100, 150},
       {{105, 0.5}, {110, 0.5}, {130, 0.3, kInf}, {145, 0.5}},
       {130}},
      {"gap 51 adds the best one",
       {100, 151},
       {{112, 0.3}, {120, 0.6}, {130, 0.4}, {139, 0.5}},
       {120}},
      {"gap 52 fills two segments, not the two best",
       {100, 152},
       {{112, 0.3}, {115, 0.5}, {125, 0.4}, {140, 0.9}},
       {115, 125}},
      {"gap 78: three segments sharing their boundaries",
       {100, 178},
       {{112, 0.3}, {119, 0.4}, {125, 0.2}, {150, 0.5}, {160, 0.9}},
       {119, 125, 150}},
      {"gap 80: the frames after the last segment come by the top-up",
       {100, 180},
       {{115, 0.3}, {120, 0.5}, {165, 0.9}, {166, 0.8}},
       {120, 165, 166}},
      {"top-up stops when the eligible run out",
       {100, 180},
       {{104, 0.9}, {165, 0.9}, {166, 0.8}, {176, 0.9}},
       {165, 166}},
      {"every pair in order, from frame 0",
       {0, 30, 54},
       {{10, 0.5}, {12, 0.3}, {16, 0.17}, {20, 0.5}, {35, 0.5}, {42, 0.3}, {44, 0.5}, {50, 0.5}},
       {12, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(run_case(c), ElementsAreArray(c.added));
  }
}

}  // namespace
}  // namespace tarnvel
