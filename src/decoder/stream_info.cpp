#include "decoder/stream_info.h"

#include <algorithm>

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

}  // namespace tarnvel
