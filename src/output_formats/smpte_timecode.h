#pragma once

// Frame numbers as the SMPTE timecodes that edit decision lists count in.

#include <cstdint>
#include <optional>
#include <string>

#include "tarnvel/detection.h"

namespace tarnvel {

struct TimecodeRate {
  std::uint64_t frames_per_second = 0;  // the timecode's frame count per second, rounded
  bool drop_frame = false;
};

// The timecode of a stream at average frame rate `rate`: the rate rounded to whole frames,
// drop-frame at 30000/1001 and 60000/1001 (the NTSC rates whose clock it keeps), non-drop at
// every other rate. Nothing for an unknown rate or one under half a frame a second.
std::optional<TimecodeRate> timecode_rate(const std::optional<Rational>& rate);

// The frames in 24 hours of timecode: the first frame number that has none.
std::uint64_t frames_in_a_day(TimecodeRate rate);

// Frame `frame` counted from 00:00:00:00 as "HH:MM:SS:FF", or "HH:MM:SS;FF" in drop-frame,
// where the first two frame numbers of each minute (four at 60 frames a second) are skipped
// except in every tenth minute. `frame` must be under frames_in_a_day.
std::string smpte_timecode(std::uint64_t frame, TimecodeRate rate);

}  // namespace tarnvel
