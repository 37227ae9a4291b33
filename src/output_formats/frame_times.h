#pragma once

// The times that the outputs give a frame, rounded to the microsecond so that every format
// states a frame's time alike: from the stream's start, except in the list for ffmpeg, which
// counts from the container's.

#include <cstdint>
#include <optional>
#include <string>

#include "tarnvel/detection.h"

namespace tarnvel {

// Microseconds from the stream's start to `frame`, rounded to the nearest; nothing when the
// frame has no timestamp or the clock is unknown.
std::optional<std::int64_t> frame_microseconds(const DetectionResult& result,
                                               std::uint64_t frame);

// `frame`'s microseconds from the container's start instead, as ffmpeg's command line counts
// them: later than frame_microseconds where another stream starts before the chosen one.
// The stream's start stands in for an unknown container start.
std::optional<std::int64_t> file_clock_microseconds(const DetectionResult& result,
                                                    std::uint64_t frame);

// The time of frame_microseconds in seconds, as the json line prints it (also where it is too
// far from the start to count in microseconds).
std::optional<double> frame_seconds(const DetectionResult& result, std::uint64_t frame);

// The first timed frame that lies more than half a frame (and a tick of rounding) from where
// the average frame rate puts it, counted from the first timed frame: the frame where a
// constant-rate clock, such as an EDL's, would show the wrong frame. Nothing when every frame
// holds to the rate, or the rate is unknown.
std::optional<std::uint64_t> first_frame_off_the_rate(const DetectionResult& result);

// When the last decoded frame stops showing: its time plus one frame at the average frame
// rate, or, where the frames do not hold to that rate, plus the interval before it (the
// decoder gives no frame durations, and after the last frame there is no next timestamp to
// measure one by); nothing when the rate or the frame's time is unknown.
std::optional<std::int64_t> end_of_last_frame_microseconds(const DetectionResult& result);

// "HH:MM:SS.mmm" for `seconds` rounded to the millisecond; the hours take as many digits as
// they need, and a time before the stream's start keeps its sign.
std::string timecode(double seconds);

// `microseconds` as a decimal number of `unit`s (1'000'000: seconds, 1000: milliseconds)
// without trailing zeros: "1.6", "0", "-0.04", "33.367".
std::string decimal_number(std::int64_t microseconds, std::int64_t unit);

}  // namespace tarnvel
