#include "decoder/stream_info.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "decoder/media_input.h"

namespace tarnvel {

namespace {

// As av_q2d does it: the base as a double first, then the product.
double seconds(std::int64_t ticks, Rational base) {
  return static_cast<double>(ticks) * (base.num / static_cast<double>(base.den));
}

Rational rational_of(AVRational base) {
  return Rational{base.num, base.den};
}

const AVStream& chosen_stream(const MediaInput& media) {
  return *media.demuxer->streams[media.stream_index];
}

// The first and the last frame that have a timestamp, when two do and time passes between them.
struct TimedSpan {
  std::size_t first_index = 0;
  std::size_t last_index = 0;
  long double seconds = 0;  // from the first one to the last
};

std::optional<TimedSpan> timed_span(std::span<const std::int64_t> timestamps, Rational base) {
  const auto timed = [](std::int64_t t) { return t != AV_NOPTS_VALUE; };
  const auto first = std::ranges::find_if(timestamps, timed);
  const auto last = std::ranges::find_if(timestamps.rbegin(), timestamps.rend(), timed);
  if (first == timestamps.end() || base.num <= 0 || base.den <= 0) return std::nullopt;
  TimedSpan span;
  span.first_index = static_cast<std::size_t>(first - timestamps.begin());
  span.last_index = timestamps.size() - 1 - static_cast<std::size_t>(last - timestamps.rbegin());
  span.seconds = (static_cast<long double>(*last) - static_cast<long double>(*first)) *
                 base.num / base.den;
  if (span.last_index <= span.first_index || !(span.seconds > 0)) return std::nullopt;
  return span;
}

long double frame_length(Rational rate) {
  return static_cast<long double>(rate.den) / rate.num;
}

// Whether the span at `rate` would be more than a frame (and a tick of rounding) longer or
// shorter than the timestamps say: a frame missing here or there keeps the rate.
bool contradicts(Rational rate, const TimedSpan& span, Rational base) {
  const long double frame = frame_length(rate);
  const long double stated = static_cast<long double>(span.last_index - span.first_index) * frame;
  return std::fabs(stated - span.seconds) > frame + static_cast<long double>(base.num) / base.den;
}

// The frames' intervals over the time they take, as the nearest fraction that fits an int.
std::optional<Rational> average_of(const TimedSpan& span, std::span<const std::int64_t> timestamps,
                                   Rational base) {
  const std::int64_t ticks = timestamps[span.last_index] - timestamps[span.first_index];
  const auto intervals = static_cast<std::int64_t>(span.last_index - span.first_index);
  int num = 0;
  int den = 0;
  av_reduce(&num, &den, intervals * base.den, ticks * base.num, INT_MAX);
  if (num <= 0 || den <= 0) return std::nullopt;
  return Rational{num, den};
}

// Every timestamp within a tick of where `rate` puts its frame, counted from the first.
bool on_the_places_of(Rational rate, const TimedSpan& span,
                      std::span<const std::int64_t> timestamps, Rational base) {
  const long double ticks_per_frame =
      static_cast<long double>(rate.den) * base.den / (static_cast<long double>(rate.num) * base.num);
  const auto first = static_cast<long double>(timestamps[span.first_index]);
  for (std::size_t k = span.first_index; k <= span.last_index; ++k) {
    if (timestamps[k] == AV_NOPTS_VALUE) continue;
    const long double place = first + static_cast<long double>(k - span.first_index) * ticks_per_frame;
    if (std::fabs(static_cast<long double>(timestamps[k]) - place) > 1.0L + 1e-9L) return false;
  }
  return true;
}

// The NTSC rate that `rate` approximates, closer to it than to the whole rate beside it.
std::optional<Rational> ntsc_rate_near(Rational rate) {
  constexpr std::array<Rational, 3> kNtscRates{{{24000, 1001}, {30000, 1001}, {60000, 1001}}};
  const long double value = static_cast<long double>(rate.num) / rate.den;
  for (const Rational ntsc : kNtscRates) {
    const long double exact = static_cast<long double>(ntsc.num) / ntsc.den;
    const long double whole = std::round(exact);
    if (std::fabs(value - exact) < std::fabs(value - whole) && std::fabs(value / exact - 1) < 1e-3L) {
      return ntsc;
    }
  }
  return std::nullopt;
}

}  // namespace

StreamLength StreamLength::of(const MediaInput& media) {
  StreamLength length;
  const AVFormatContext& demuxer = *media.demuxer;
  const AVStream& stream = chosen_stream(media);
  length.time_base = rational_of(stream.time_base);
  if (stream.nb_frames > 0) length.frame_count = static_cast<std::uint64_t>(stream.nb_frames);
  if (stream.start_time != AV_NOPTS_VALUE)
    length.start_seconds = seconds(stream.start_time, length.time_base);
  if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE) {
    length.duration_seconds = seconds(stream.duration, length.time_base);
  } else if (demuxer.duration > 0 && demuxer.duration != AV_NOPTS_VALUE) {
    length.duration_seconds = seconds(demuxer.duration, Rational{1, AV_TIME_BASE});
  }
  return length;
}

std::optional<double> StreamLength::fraction(std::uint64_t frames_done,
                                             std::int64_t timestamp) const {
  if (frame_count) {
    return std::min(1.0, static_cast<double>(frames_done) / static_cast<double>(*frame_count));
  }
  if (duration_seconds && *duration_seconds > 0.0 && timestamp != AV_NOPTS_VALUE &&
      time_base.den != 0) {
    const double done = (seconds(timestamp, time_base) - start_seconds) / *duration_seconds;
    return std::clamp(done, 0.0, 1.0);
  }
  return std::nullopt;
}

StreamTiming stream_timing(const MediaInput& media) {
  const AVStream& stream = chosen_stream(media);
  StreamTiming timing;
  if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
    timing.frame_rate = Rational{stream.avg_frame_rate.num, stream.avg_frame_rate.den};
  }
  timing.time_base = rational_of(stream.time_base);
  if (stream.start_time != AV_NOPTS_VALUE) timing.start_time = stream.start_time;
  // In AV_TIME_BASE units, which are microseconds.
  static_assert(AV_TIME_BASE == 1'000'000);
  if (media.demuxer->start_time != AV_NOPTS_VALUE) {
    timing.file_start_microseconds = media.demuxer->start_time;
  }
  return timing;
}

std::optional<Rational> settled_frame_rate(const StreamTiming& timing,
                                           std::span<const std::int64_t> timestamps) {
  const Rational base = timing.time_base;
  const std::optional<TimedSpan> span = timed_span(timestamps, base);
  if (!span) return timing.frame_rate;
  std::optional<Rational> rate = timing.frame_rate;
  if (!rate || contradicts(*rate, *span, base)) rate = average_of(*span, timestamps, base);
  if (!rate) return timing.frame_rate;
  const std::optional<Rational> ntsc = ntsc_rate_near(*rate);
  if (ntsc && *ntsc != *rate && on_the_places_of(*ntsc, *span, timestamps, base)) return ntsc;
  return rate;
}

}  // namespace tarnvel
