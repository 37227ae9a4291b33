// Replays the whole-run fuzzer's seed clips and saved findings: each must end in a sound result
// or a categorised error, the same way twice, and the way pinned for it below.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "support/fuzz_replay.h"
#include "support/whole_run_fuzz_check.h"

namespace {

// How a saved input ends: the error's text, or the frame count and the cuts. Theora's still
// stretch is one picture (its repeats carry none), so that seed counts 10 frames whichever way
// the demuxer hands the repeats over. Where the damage in a stream is concealed differently
// from run to run (the frame-threaded decoder), only the frame count or the error is pinned.
struct PinnedOutcome {
  std::string_view input;
  std::string_view outcome;
  bool cuts_vary = false;
};

constexpr PinnedOutcome kPinnedOutcomes[] = {
    {"fuzz/corpus/whole_run/anim.gif", "6 frames, cuts 0"},
    {"fuzz/corpus/whole_run/audio_only.wav", "unsupported operation: no video stream found"},
    {"fuzz/corpus/whole_run/audio_video.mp4", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/ffv1_10bit.mkv", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/flv1.flv", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/gray.y4m", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/h264.mp4", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/h264_native.mkv", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/hevc.mkv", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/mjpeg.avi", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/mpeg2.ts", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/mpeg4.mov", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/odd_33x35.y4m", "3 frames, cuts 0"},
    {"fuzz/corpus/whole_run/rgb24.nut", "4 frames, cuts 0"},
    {"fuzz/corpus/whole_run/size_and_format_switch.ts", "18 frames, cuts 0 6 7 8 9 10 11 12"},
    {"fuzz/corpus/whole_run/still.png", "1 frames, cuts 0"},
    {"fuzz/corpus/whole_run/theora.ogv", "10 frames, cuts 0 4"},
    {"fuzz/corpus/whole_run/tiny_7x5.y4m", "3 frames, cuts 0"},
    {"fuzz/corpus/whole_run/vp8.webm", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/vp9.webm", "12 frames, cuts 0 6"},
    {"fuzz/corpus/whole_run/wide_1056x64.mp4", "12 frames, cuts 0 6"},
    {"fuzz/regression/whole_run/h264_damage_concealed_differently_per_run", "18 frames",
     true},
};

std::string without_cuts(const std::string& outcome) {
  return outcome.substr(0, outcome.find(", cuts"));
}

TEST(WholeRunFuzzReplay, SavedInputsEndSoundlyAndRepeatably) {
  const auto inputs = tarnvel::fuzz::saved_fuzz_inputs("whole_run", __FILE__);
  ASSERT_FALSE(inputs.empty()) << "no saved inputs found beside the sources";
  for (const auto& input : inputs) {
    EXPECT_EQ(tarnvel::fuzz::check_whole_run(input.bytes), "") << input.name;
  }
}

TEST(WholeRunFuzzReplay, EverySavedInputEndsAsPinned) {
  const auto inputs = tarnvel::fuzz::saved_fuzz_inputs("whole_run", __FILE__);
  for (const auto& input : inputs) {
    const auto* pinned = std::ranges::find(kPinnedOutcomes, input.name, &PinnedOutcome::input);
    std::string outcome = tarnvel::fuzz::whole_run_outcome(input.bytes);
    if (pinned == std::end(kPinnedOutcomes)) {
      ADD_FAILURE() << input.name << " has no pinned outcome; it ends with: " << outcome;
      continue;
    }
    if (pinned->cuts_vary) outcome = without_cuts(outcome);
    EXPECT_EQ(outcome, pinned->outcome) << input.name;
  }
}

}  // namespace
