#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "postprocess/postprocess.h"
#include "support/record_builders.h"

namespace tarnvel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RecordRun;

TEST(SelectKeyframes, NoRecordsGiveFrameZero) {
  EXPECT_THAT(select_keyframes({}), ElementsAre(0u));
}

TEST(SelectKeyframes, ShortRunReturnsTheFallbackInRecordOrder) {
  RecordRun run(23);
  run.peak(9, 0.3);  // would be a candidate in a longer run
  run.at(5).decision = true;
  run.at(12).global_hist_diff = 0.1;
  run.at(13).global_hist_diff = 0.0999;
  run.at(20).decision = true;
  run.at(21).decision = true;
  EXPECT_THAT(select_keyframes(run.records()), ElementsAre(0u, 5u, 9u, 12u, 20u, 21u));
}

TEST(SelectKeyframes, RunWithoutCandidatesReturnsTheFallback) {
  RecordRun run(24);
  run.at(4).decision = true;  // a raw cut without change or motion is no candidate
  run.at(5).decision = true;
  run.at(10).global_hist_diff = 0.1;  // too slow for a score peak
  EXPECT_THAT(select_keyframes(run.records()), ElementsAre(0u, 4u, 5u, 10u));
}

TEST(SelectKeyframes, OneCutPerGroupOfCloseCandidates) {
  struct Case {
    std::string name;
    std::function<void(RecordRun&)> setup;
    std::vector<std::uint64_t> cuts;
  };
  const std::vector<Case> cases = {
      {"11 frames apart: one group", [](RecordRun& r) { r.peak(30, 0.3).peak(41, 0.5); }, {0, 41}},
      {"12 frames apart: two groups",
       [](RecordRun& r) { r.peak(30, 0.3).peak(42, 0.5); },
       {0, 30, 42}},
      {"a chain 10 frames apart stays one group",
       [](RecordRun& r) {
         for (std::uint64_t f = 20; f <= 90; f += 10) r.peak(f, 0.3);
         r.peak(50, 0.6);
       },
       {0, 50}},
      {"tie: the later member", [](RecordRun& r) { r.peak(30, 0.5).peak(35, 0.5); }, {0, 35}},
      {"strong cut beats a higher change",
       [](RecordRun& r) {
         r.busy(1, 100);
         r.strong_cut(30).peak(35, 0.9);
       },
       {0, 30}},
      {"candidates at both ends of the run",
       [](RecordRun& r) { r.peak(1, 0.3).peak(100, 0.3); },
       {0, 1, 100}},
      // Group {12, 16, 20, 24, 30} is represented by 30; the gap 0..30 holds four candidates,
      // of which 12 and 16 lie 12 frames from both ends and 12 has the higher change.
      {"gap filling joins the sorted result",
       [](RecordRun& r) {
         r.peak(12, 0.3).peak(16, 0.2).peak(20, 0.2).peak(24, 0.2).peak(30, 0.9);
       },
       {0, 12, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordRun run(100);
    c.setup(run);
    EXPECT_THAT(select_keyframes(run.records()), ElementsAreArray(c.cuts));
  }
}

}  // namespace
}  // namespace tarnvel
