#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tarnvel/detection.h"

namespace tarnvel {

struct MediaInput;

// How far through the stream a frame is, from what the container says about its length.
struct StreamLength {
  std::optional<std::uint64_t> frame_count;  // the stream's frame count, when it has one
  std::optional<double> duration_seconds;    // else its duration
  double start_seconds = 0.0;                // timestamp of the stream's start
  Rational time_base{0, 1};                  // of the frames' timestamps

  static StreamLength of(const MediaInput& media);

  // The fraction done after `frames_done` frames, the last with timestamp `timestamp`.
  std::optional<double> fraction(std::uint64_t frames_done, std::int64_t timestamp) const;
};

// The chosen stream's clock: average frame rate, time base and start time.
StreamTiming stream_timing(const MediaInput& media);

// The average frame rate the decoded frames' `timestamps` bear out: the container's, unless it
// has none or the timestamps span more than a frame more or less than it gives the frames
// (a variable-rate Matroska track states its first rate), then the timestamps' own average.
// Where a container stores an NTSC rate (24000/1001, 30000/1001, 60000/1001) approximately,
// as Matroska does in milliseconds, and every timestamp lies within a tick of that rate's
// places, the rate is the NTSC rate itself.
std::optional<Rational> settled_frame_rate(const StreamTiming& timing,
                                           std::span<const std::int64_t> timestamps);

}  // namespace tarnvel
