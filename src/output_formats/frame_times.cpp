#include "output_formats/frame_times.h"

#include <cmath>
#include <cstdio>

namespace tarnvel {

namespace {

// The exact seconds from the stream's start to `frame`, before any rounding.
std::optional<long double> exact_seconds(const DetectionResult& result, std::uint64_t frame) {
  if (frame >= result.frame_timestamps.size()) return std::nullopt;
  const std::int64_t timestamp = result.frame_timestamps[frame];
  const Rational base = result.timing.time_base;
  if (timestamp == kNoTimestamp || base.num <= 0 || base.den <= 0) return std::nullopt;
  const std::int64_t start = result.timing.start_time.value_or(0);
  // In integer ticks first, so that large timestamps keep their precision.
  const long double ticks = static_cast<long double>(timestamp) - static_cast<long double>(start);
  return ticks * base.num / base.den;
}

// Nothing for a time too far from the start to count in microseconds (hundreds of thousands
// of years: only a broken timestamp).
std::optional<std::int64_t> rounded_microseconds(long double seconds) {
  const long double microseconds = std::round(seconds * 1e6L);
  if (!(std::fabs(microseconds) < 0x1p62L)) return std::nullopt;
  return static_cast<std::int64_t>(microseconds);
}

}  // namespace

std::optional<std::int64_t> frame_microseconds(const DetectionResult& result,
                                               std::uint64_t frame) {
  const std::optional<long double> seconds = exact_seconds(result, frame);
  if (!seconds) return std::nullopt;
  return rounded_microseconds(*seconds);
}

std::optional<std::int64_t> file_clock_microseconds(const DetectionResult& result,
                                                    std::uint64_t frame) {
  const std::optional<long double> seconds = exact_seconds(result, frame);
  if (!seconds) return std::nullopt;
  const StreamTiming& timing = result.timing;
  if (!timing.file_start_microseconds) return rounded_microseconds(*seconds);
  // How far the stream's start lies after the container's: both are small numbers, so the
  // frame's own time keeps its precision.
  const long double stream_start = static_cast<long double>(timing.start_time.value_or(0)) *
                                   timing.time_base.num / timing.time_base.den;
  const long double file_start = static_cast<long double>(*timing.file_start_microseconds) / 1e6L;
  return rounded_microseconds(*seconds + (stream_start - file_start));
}

std::optional<double> frame_seconds(const DetectionResult& result, std::uint64_t frame) {
  const std::optional<long double> seconds = exact_seconds(result, frame);
  if (!seconds) return std::nullopt;
  return static_cast<double>(std::round(*seconds * 1e6L) / 1e6L);
}

std::optional<std::uint64_t> first_frame_off_the_rate(const DetectionResult& result) {
  const std::optional<Rational>& rate = result.timing.frame_rate;
  const Rational base = result.timing.time_base;
  if (!rate || rate->num <= 0 || rate->den <= 0 || base.num <= 0 || base.den <= 0) {
    return std::nullopt;
  }
  const long double frame = static_cast<long double>(rate->den) / rate->num;
  const long double leeway = frame / 2 + static_cast<long double>(base.num) / base.den;
  std::optional<std::uint64_t> first_timed;
  long double origin = 0;
  for (std::uint64_t k = 0; k < result.frame_timestamps.size(); ++k) {
    const std::optional<long double> seconds = exact_seconds(result, k);
    if (!seconds) continue;
    if (!first_timed) {
      first_timed = k;
      origin = *seconds;
    }
    const long double place = origin + static_cast<long double>(k - *first_timed) * frame;
    if (std::fabs(*seconds - place) > leeway) return k;
  }
  return std::nullopt;
}

std::optional<std::int64_t> end_of_last_frame_microseconds(const DetectionResult& result) {
  const std::optional<Rational>& rate = result.timing.frame_rate;
  if (result.frame_timestamps.empty() || !rate || rate->num <= 0 || rate->den <= 0) {
    return std::nullopt;
  }
  const std::size_t last_frame = result.frame_timestamps.size() - 1;
  const std::optional<long double> last = exact_seconds(result, last_frame);
  if (!last) return std::nullopt;
  long double length = static_cast<long double>(rate->den) / rate->num;
  if (last_frame > 0 && first_frame_off_the_rate(result)) {
    const std::optional<long double> before = exact_seconds(result, last_frame - 1);
    if (before && *before < *last) length = *last - *before;
  }
  // Rounded once, from the exact sum: the same microsecond whichever way the two add up.
  return rounded_microseconds(*last + length);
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

std::string decimal_number(std::int64_t microseconds, std::int64_t unit) {
  // Magnitudes in unsigned arithmetic: the most negative count has no positive twin.
  const std::uint64_t magnitude = microseconds < 0 ? 0 - static_cast<std::uint64_t>(microseconds)
                                                   : static_cast<std::uint64_t>(microseconds);
  const auto whole_unit = static_cast<std::uint64_t>(unit);
  std::string text = microseconds < 0 ? "-" : "";
  text += std::to_string(magnitude / whole_unit);
  const std::uint64_t fraction = magnitude % whole_unit;
  if (fraction == 0) return text;
  std::string digits;
  for (std::uint64_t place = whole_unit / 10; place > 0; place /= 10) {
    digits += static_cast<char>('0' + fraction / place % 10);
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

}  // namespace tarnvel
