/*
 * Checks the frame-counting clock of SMPTE timecodes: an average rate becomes a whole number of
 * frames a second plus a drop-frame choice, and that pair decides how a frame number is written
 * and how many frames fit into a day.
 */
#include "output_formats/smpte_timecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel {
namespace {

struct RateCase {
  std::optional<Rational> rate;
  std::optional<TimecodeRate> timecode;
};

TEST(TimecodeRateTest, RoundsTheAverageRateAndDropsOnlyAtTheNtscRates) {
  // Dropping depends on the exact fraction, not on closeness: 30000/1001 drops, while 2997/100
  // rounds to the same 30 and does not.
  const std::vector<RateCase> cases = {
      {Rational{25, 1}, TimecodeRate{25, false}},
      {Rational{24000, 1001}, TimecodeRate{24, false}},
      {Rational{30000, 1001}, TimecodeRate{30, true}},
      {Rational{60000, 1001}, TimecodeRate{60, true}},
      {Rational{30, 1}, TimecodeRate{30, false}},
      {Rational{25, 2}, TimecodeRate{13, false}},  // half a frame rounds up
      {Rational{2997, 100}, TimecodeRate{30, false}},  // near 29.97, but not its clock
      {Rational{1, 3}, std::nullopt},  // rounds to no frames a second
      {Rational{0, 1}, std::nullopt},
      {Rational{25, 0}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const RateCase& c : cases) {
    const std::optional<TimecodeRate> got = timecode_rate(c.rate);
    // Has to come before the fields are read, so that c.timecode is not dereferenced when empty.
    ASSERT_EQ(got.has_value(), c.timecode.has_value());
    if (!got) continue;
    EXPECT_EQ(got->frames_per_second, c.timecode->frames_per_second);
    EXPECT_EQ(got->drop_frame, c.timecode->drop_frame);
  }
}

struct TimecodeCase {
  std::uint64_t frame;
  TimecodeRate rate;
  std::string text;
};

TEST(SmpteTimecodeTest, CountsFramesOnTheClock) {
  constexpr TimecodeRate pal{25, false};
  constexpr TimecodeRate ntsc{30, true};
  constexpr TimecodeRate ntsc60{60, true};
  // Drop-frame skips numbers, not frames. Ten minutes hold 10 * 1800 - 9 * 2 = 17982 frames, so
  // that frame reads 00:10:00;00, and six such blocks make the 107892 of an hour. At 60 it is 10 *
  // 3600 - 9 * 4 = 35964.
  const std::vector<TimecodeCase> cases = {
      {0, pal, "00:00:00:00"},
      {40, pal, "00:00:01:15"},
      {25 * 3600 * 23 + 25 * 59 * 60 + 25 * 59 + 24, pal, "23:59:59:24"},
      // Drop-frame skips ;00 and ;01 at each minute but the tenth.
      {1799, ntsc, "00:00:59;29"},
      {1800, ntsc, "00:01:00;02"},
      {3597, ntsc, "00:01:59;29"},
      {3598, ntsc, "00:02:00;02"},
      {17981, ntsc, "00:09:59;29"},
      {17982, ntsc, "00:10:00;00"},
      {17983, ntsc, "00:10:00;01"},
      {17984, ntsc, "00:10:00;02"},
      {17982 + 1800, ntsc, "00:11:00;02"},
      {107892, ntsc, "01:00:00;00"},  // an hour of 29.97 frames a second
      // At 59.94 four numbers are skipped.
      {3599, ntsc60, "00:00:59;59"},
      {3600, ntsc60, "00:01:00;04"},
      {35964, ntsc60, "00:10:00;00"},
  };
  for (const TimecodeCase& c : cases) {
    EXPECT_EQ(smpte_timecode(c.frame, c.rate), c.text) << c.frame;
  }
}

TEST(SmpteTimecodeTest, ADayEndsWhereTheClockWouldPassMidnight) {
  for (TimecodeRate rate : {TimecodeRate{25, false}, TimecodeRate{30, true},
                            TimecodeRate{60, true}, TimecodeRate{24, false}}) {
    const std::uint64_t day = frames_in_a_day(rate);
    const std::string last = smpte_timecode(day - 1, rate);
    EXPECT_EQ(last.substr(0, 8), "23:59:59") << last;
    // Position 8 holds the separator, ':' or ';' by rate, so the frame digits start at 9.
    EXPECT_EQ(std::stoull(last.substr(9)), rate.frames_per_second - 1) << last;
    // The text does not wrap to zero at midnight, so a caller that must stay within a day has to
    // compare with frames_in_a_day itself.
    EXPECT_EQ(smpte_timecode(day, rate).substr(0, 8), "24:00:00") << rate.frames_per_second;
  }
}

}  // namespace
}  // namespace tarnvel
