#pragma once

// The times that the json and timecodes outputs give a frame.

#include <cstdint>
#include <optional>
#include <string>

#include "tarnvel/detection.h"

namespace tarnvel {

// Seconds from the stream's start to `frame`, rounded to microseconds; nothing when the frame
// has no timestamp or the clock is unknown.
std::optional<double> frame_seconds(const DetectionResult& result, std::uint64_t frame);

// "HH:MM:SS.mmm" for `seconds` rounded to the millisecond; the hours take as many digits as
// they need, and a time before the stream's start keeps its sign.
std::string timecode(double seconds);

}  // namespace tarnvel
