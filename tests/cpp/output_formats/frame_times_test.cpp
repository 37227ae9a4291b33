#include "output_formats/frame_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel {
namespace {

struct TimecodeCase {
  double seconds;
  std::string text;
};

TEST(TimecodeTest, RoundsToTheMillisecondAsTheDecimalReads) {
  const std::vector<TimecodeCase> cases = {
      {0.0, "00:00:00.000"},
      // Half a millisecond goes up, also where the binary fraction lies just below the half.
      {0.0005, "00:00:00.001"},
      {0.0015, "00:00:00.002"},
      {1.0005, "00:00:01.001"},
      {0.000499, "00:00:00.000"},
      {3599.9995, "01:00:00.000"},
      // The hours take as many digits as they need.
      {360000.0, "100:00:00.000"},
      // Before the stream's start: the sign stays, unless the time rounds to zero.
      {-1.5, "-00:00:01.500"},
      {-0.0004, "00:00:00.000"},
  };
  for (const TimecodeCase& c : cases) {
    EXPECT_EQ(timecode(c.seconds), c.text) << c.seconds;
  }
}

DetectionResult one_frame(std::int64_t timestamp, Rational time_base,
                          std::optional<std::int64_t> start_time) {
  DetectionResult result;
  result.frame_timestamps = {timestamp};
  result.timing.time_base = time_base;
  result.timing.start_time = start_time;
  return result;
}

TEST(FrameSecondsTest, CountsFromTheStreamsStartInTicks) {
  EXPECT_EQ(frame_seconds(one_frame(90000, {1, 90000}, std::nullopt), 0), 1.0);
  EXPECT_EQ(frame_seconds(one_frame(93600, {1, 90000}, 3600), 0), 1.0);
  EXPECT_EQ(frame_seconds(one_frame(0, {1, 90000}, 45000), 0), -0.5);
  // Rounded to microseconds: 1/3 s.
  EXPECT_EQ(frame_seconds(one_frame(1, {1, 3}, 0), 0), 0.333333);
  // Ticks this large are not exact as doubles: subtracted first, they still are.
  const std::int64_t late = (std::int64_t{1} << 53) + 1;
  EXPECT_EQ(frame_seconds(one_frame(late, {1, 1}, late - 1), 0), 1.0);
}

TEST(FrameSecondsTest, NothingWithoutATimestampOrAClock) {
  EXPECT_EQ(frame_seconds(one_frame(kNoTimestamp, {1, 25}, 0), 0), std::nullopt);
  EXPECT_EQ(frame_seconds(one_frame(25, {0, 1}, 0), 0), std::nullopt);
  EXPECT_EQ(frame_seconds(one_frame(25, {1, 0}, 0), 0), std::nullopt);
  EXPECT_EQ(frame_seconds(one_frame(25, {1, 25}, 0), 1), std::nullopt);  // no such frame
}

}  // namespace
}  // namespace tarnvel

namespace tarnvel {
namespace {

struct DecimalCase {
  std::int64_t microseconds;
  std::int64_t unit;
  std::string text;
};

TEST(DecimalNumberTest, WritesTheCountWithoutTrailingZeros) {
  const std::vector<DecimalCase> cases = {
      {0, 1'000'000, "0"},
      {1'600'000, 1'000'000, "1.6"},
      {333'333, 1'000'000, "0.333333"},
      {1, 1'000'000, "0.000001"},
      {-40'000, 1'000'000, "-0.04"},
      {360'003'200'000, 1'000'000, "360003.2"},
      {33'367, 1000, "33.367"},
      {40'000, 1000, "40"},
      {500, 1000, "0.5"},
      {-1, 1000, "-0.001"},
      {INT64_MIN, 1'000'000, "-9223372036854.775808"},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(decimal_number(c.microseconds, c.unit), c.text) << c.microseconds;
  }
}

DetectionResult frames_at(std::vector<std::int64_t> timestamps, Rational time_base,
                          std::optional<Rational> rate) {
  DetectionResult result;
  result.frame_timestamps = std::move(timestamps);
  result.keyframe_flags.assign(result.frame_timestamps.size(), false);
  result.timing.time_base = time_base;
  result.timing.start_time = 0;
  result.timing.frame_rate = rate;
  return result;
}

TEST(FrameMicrosecondsTest, AgreesWithTheSecondsOfTheJsonLine) {
  const DetectionResult result = frames_at({0, 1001, 2002, 1, 2}, {1, 30000}, std::nullopt);
  for (std::uint64_t frame = 0; frame < result.frame_timestamps.size(); ++frame) {
    const std::optional<std::int64_t> microseconds = frame_microseconds(result, frame);
    ASSERT_TRUE(microseconds);
    EXPECT_EQ(static_cast<double>(*microseconds) / 1e6, frame_seconds(result, frame)) << frame;
  }
  EXPECT_EQ(frame_microseconds(result, 1), 33'367);  // 33366.67 rounds up
  EXPECT_EQ(frame_microseconds(result, 5), std::nullopt);
  // A timestamp too far from the start to count in microseconds has no such time.
  EXPECT_EQ(frame_microseconds(frames_at({INT64_MAX}, {1, 1}, std::nullopt), 0), std::nullopt);
}

TEST(FileClockMicrosecondsTest, CountsFromTheContainersStart) {
  DetectionResult result = frames_at({3600, 7200}, {1, 90000}, std::nullopt);
  result.timing.start_time = 3600;
  EXPECT_EQ(file_clock_microseconds(result, 1), 40'000);  // no container start: the stream's
  result.timing.file_start_microseconds = 40'000;  // the stream starts at the container's
  EXPECT_EQ(file_clock_microseconds(result, 1), 40'000);
  result.timing.file_start_microseconds = -460'000;  // another stream starts half a second first
  EXPECT_EQ(file_clock_microseconds(result, 0), 500'000);
  EXPECT_EQ(file_clock_microseconds(result, 1), 540'000);
  EXPECT_EQ(frame_microseconds(result, 1), 40'000);  // the other formats keep the stream's clock
  result.frame_timestamps[1] = kNoTimestamp;
  EXPECT_EQ(file_clock_microseconds(result, 1), std::nullopt);
}

TEST(EndOfLastFrameTest, IsOneFrameOfTheAverageRateAfterTheLastFrame) {
  // 29.97 frames a second on a 90 kHz clock: 3003 ticks a frame, rounded once.
  EXPECT_EQ(end_of_last_frame_microseconds(frames_at({0, 3003}, {1, 90000}, Rational{30000, 1001})),
            66'733);
  EXPECT_EQ(end_of_last_frame_microseconds(frames_at({0, 40}, {1, 1000}, Rational{25, 1})), 80'000);
  // Unknown: no rate, a rate of nothing, no time for the last frame, no frames.
  EXPECT_EQ(end_of_last_frame_microseconds(frames_at({0, 40}, {1, 1000}, std::nullopt)),
            std::nullopt);
  EXPECT_EQ(end_of_last_frame_microseconds(frames_at({0, 40}, {1, 1000}, Rational{0, 1})),
            std::nullopt);
  EXPECT_EQ(
      end_of_last_frame_microseconds(frames_at({0, kNoTimestamp}, {1, 1000}, Rational{25, 1})),
      std::nullopt);
  EXPECT_EQ(end_of_last_frame_microseconds(frames_at({}, {1, 1000}, Rational{25, 1})),
            std::nullopt);
}

}  // namespace
}  // namespace tarnvel
