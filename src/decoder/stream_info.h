#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace tarnvel
