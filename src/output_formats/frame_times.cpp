#include "output_formats/frame_times.h"

#include <cmath>
#include <cstdio>

namespace tarnvel {

std::optional<double> frame_seconds(const DetectionResult& result, std::uint64_t frame) {
  if (frame >= result.frame_timestamps.size()) return std::nullopt;
  const std::int64_t timestamp = result.frame_timestamps[frame];
  const Rational base = result.timing.time_base;
  if (timestamp == kNoTimestamp || base.num <= 0 || base.den <= 0) return std::nullopt;
  const std::int64_t start = result.timing.start_time.value_or(0);
  // In integer ticks first, so that large timestamps keep their precision.
  const long double ticks = static_cast<long double>(timestamp) - static_cast<long double>(start);
  const long double seconds = ticks * base.num / base.den;
  return static_cast<double>(std::round(seconds * 1e6L) / 1e6L);
}

std::string timecode(double seconds) {
  // `seconds` is a whole number of microseconds: rounded in integers, a half millisecond goes
  // up exactly as the decimal number in the json line reads, whatever the binary fraction.
  const long long microseconds = std::llround(std::fabs(seconds) * 1e6);
  const long long total = (microseconds + 500) / 1000;
  char text[48];
  const char* sign = seconds < 0 && total != 0 ? "-" : "";
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld.%03lld", sign, total / 3'600'000,
                total / 60'000 % 60, total / 1000 % 60, total % 1000);
  return text;
}

}  // namespace tarnvel
