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
