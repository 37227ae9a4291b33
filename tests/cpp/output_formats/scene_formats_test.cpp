/*
 * Checks how cuts become scenes and how each output format writes them, using made-up results
 * instead of decoded video. Tests build a clip on a regular clock, then remove a timestamp or the
 * frame rate, and compare either the rendered text or the error's category and message. An unknown
 * time leaves a CSV field empty, whereas formats that cannot do without it refuse the whole
 * output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output_formats/output_formats.h"
#include "output_formats/scene_list.h"

namespace tarnvel {
namespace {

// `frame_count` frames of 1/25 s on a millisecond clock, cut at `cuts`.
DetectionResult clip(std::uint64_t frame_count, std::vector<std::uint64_t> cuts,
                     std::optional<Rational> rate = Rational{25, 1}) {
  DetectionResult result;
  result.cut_frames = std::move(cuts);
  // The flags stay false even at the cuts, so the scenes and cut lists tested here can only come
  // from cut_frames.
  result.keyframe_flags.assign(frame_count, false);
  for (std::uint64_t frame = 0; frame < frame_count; ++frame) {
    // 40 ticks of 1/1000 s are 1/25 s. The spacing does not follow the rate argument, so a test
    // can change the rate alone.
    result.frame_timestamps.push_back(static_cast<std::int64_t>(frame) * 40);
  }
  result.timing.time_base = {1, 1000};
  result.timing.start_time = 0;
  result.timing.frame_rate = rate;
  return result;
}

std::string rendered(OutputFormat format, const DetectionResult& result) {
  auto text = render_output(format, "dir/clip.mkv", result);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // result that holds text.
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

TEST(SceneListTest, ScenesReachFromCutToCut) {
  const std::vector<Scene> scenes = scene_list(clip(10, {0, 4}));
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(scenes[0].first_frame, 0u);
  EXPECT_EQ(scenes[0].last_frame, 3u);
  EXPECT_EQ(scenes[0].end_microseconds, 160'000);  // where the next scene starts
  EXPECT_EQ(scenes[1].last_frame, 9u);
  EXPECT_EQ(scenes[1].end_microseconds, 400'000);  // after its last frame's 1/25 s
  EXPECT_TRUE(scene_list(clip(0, {0})).empty());
}

TEST(CsvTest, OneRowPerSceneWithEmptyFieldsForUnknownTimes) {
  EXPECT_EQ(rendered(OutputFormat::Csv, clip(10, {0, 4})),
            "scene,first_frame,last_frame,start_time,end_time,frames,seconds\r\n"
            "1,0,3,0,0.16,4,0.16\r\n"
            "2,4,9,0.16,0.4,6,0.24\r\n");
  DetectionResult untimed = clip(3, {0, 1}, std::nullopt);
  // Frame 1 both ends the first scene and starts the second, so the first loses its end and length
  // and the second its start. The second has no end either, as there is no frame rate to extend
  // the last frame by. Frame counts remain known.
  untimed.frame_timestamps[1] = kNoTimestamp;
  EXPECT_EQ(rendered(OutputFormat::Csv, untimed),
            "scene,first_frame,last_frame,start_time,end_time,frames,seconds\r\n"
            "1,0,0,0,,1,\r\n"
            "2,1,2,,,2,\r\n");
}

TEST(EdlTest, EventsInTheirColumns) {
  // Frame 40 at 25 frames a second is one second and 15 frames. End times are exclusive: the last
  // frame is 49, but the event ends at frame 50, 00:00:02:00.
  EXPECT_EQ(rendered(OutputFormat::Edl, clip(50, {0, 40})),
            "TITLE: clip.mkv\n"
            "FCM: NON-DROP FRAME\n"
            "\n"
            "001  AX       V     C        00:00:00:00 00:00:01:15 00:00:00:00 00:00:01:15\n"
            "* FROM CLIP NAME: clip.mkv\n"
            "\n"
            "002  AX       V     C        00:00:01:15 00:00:02:00 00:00:01:15 00:00:02:00\n"
            "* FROM CLIP NAME: clip.mkv\n");
}

TEST(EdlTest, EventNumbersStartAgainAfter999) {
  std::vector<std::uint64_t> cuts;
  // Each frame is its own scene. Events 1000 and 1001 are written as 001 and 002 and start at
  // frames 999 and 1000; 999 is 39 * 25 + 24, hence 00:00:39:24.
  for (std::uint64_t frame = 0; frame < 1001; ++frame) cuts.push_back(frame);
  const std::string text = rendered(OutputFormat::Edl, clip(1001, cuts));
  EXPECT_NE(text.find("\n999  AX "), std::string::npos);
  EXPECT_EQ(text.find("\n1000"), std::string::npos);
  EXPECT_NE(text.find("\n001  AX       V     C        00:00:39:24 "), std::string::npos);
  EXPECT_NE(text.find("\n002  AX       V     C        00:00:40:00 "), std::string::npos);
}

TEST(EdlTest, ControlCharactersInTheNameCannotStartALine) {
  auto text = render_output(OutputFormat::Edl, "a\nb\r.mkv", clip(1, {0}));
  ASSERT_TRUE(text);
  // Each control character becomes one underscore; the 16 characters include the line's own
  // newline.
  EXPECT_EQ(text->substr(0, 16), "TITLE: a_b_.mkv\n");
}

struct Refusal {
  OutputFormat format;
  DetectionResult result;
  ErrorCategory category;
  std::string message;
};

TEST(FormatRefusalTest, TimesAndTimecodesAreNeverGuessed) {
  // Both clips lack the time of frame 1, but only in untimed_cut is that frame a cut. Timecodes
  // needs a time for it either way, the cut lists only in the second.
  DetectionResult untimed = clip(3, {0, 2});
  untimed.frame_timestamps[1] = kNoTimestamp;
  DetectionResult untimed_cut = clip(3, {0, 1});
  untimed_cut.frame_timestamps[1] = kNoTimestamp;
  // 25 * 86400 is 2160000. A clip of that many frames ends at 24:00:00:00 and is refused; one
  // frame fewer ends at 23:59:59:24 and still renders.
  const std::uint64_t day = 25ull * 86400;
  const std::vector<Refusal> cases = {
      {OutputFormat::Edl, clip(3, {0}, std::nullopt), ErrorCategory::Decode,
       "no frame rate for the EDL's timecodes"},
      {OutputFormat::Edl, clip(3, {0}, Rational{1, 3}), ErrorCategory::Decode,
       "no frame rate for the EDL's timecodes"},
      {OutputFormat::Edl, clip(3, {0}, Rational{120, 1}), ErrorCategory::Unsupported,
       "EDL timecodes at more than 99 frames a second are unsupported"},
      {OutputFormat::Edl, clip(day, {0}), ErrorCategory::Unsupported,
       "EDL timecodes past 24 hours are unsupported (frame 2160000)"},
      {OutputFormat::Timecodes, untimed, ErrorCategory::Decode, "no timestamp for frame 1"},
      {OutputFormat::ForceKeyFrames, untimed_cut, ErrorCategory::Decode,
       "no timestamp for cut frame 1"},
      {OutputFormat::Times, untimed_cut, ErrorCategory::Decode, "no timestamp for cut frame 1"},
  };
  // The frame without a time is no cut: the cut lists still have their times.
  EXPECT_EQ(rendered(OutputFormat::ForceKeyFrames, untimed), "0,0.08\n");
  EXPECT_TRUE(render_output(OutputFormat::Edl, "x", clip(day - 1, {0})));
  for (const Refusal& c : cases) {
    auto text = render_output(c.format, "clip.mkv", c.result);
    // Stops here on success, because error() below needs a result without a value.
    ASSERT_FALSE(text) << c.message;
    EXPECT_EQ(text.error().category, c.category) << c.message;
    EXPECT_EQ(text.error().message, c.message);
  }
}

}  // namespace
}  // namespace tarnvel
