#include "output_formats/smpte_timecode.h"

#include <cstdio>

namespace tarnvel {

namespace {

// The frame numbers drop-frame skips at the start of a minute: two at 30 frames a second.
std::uint64_t dropped_per_minute(TimecodeRate rate) {
  return rate.drop_frame ? rate.frames_per_second / 15 : 0;
}

// The count of frames that `frame` shows on a drop-frame clock, as if none were skipped.
std::uint64_t drop_frame_label(std::uint64_t frame, TimecodeRate rate) {
  const std::uint64_t dropped = dropped_per_minute(rate);
  const std::uint64_t per_minute = rate.frames_per_second * 60 - dropped;
  const std::uint64_t per_ten_minutes = rate.frames_per_second * 600 - 9 * dropped;
  const std::uint64_t tens = frame / per_ten_minutes;
  const std::uint64_t within = frame % per_ten_minutes;
  // The first minute of ten keeps all its numbers; each later one starts `dropped` on.
  const std::uint64_t later_minutes = within > dropped ? (within - dropped) / per_minute : 0;
  return frame + dropped * (9 * tens + later_minutes);
}

}  // namespace

std::optional<TimecodeRate> timecode_rate(const std::optional<Rational>& rate) {
  if (!rate || rate->num <= 0 || rate->den <= 0) return std::nullopt;
  const auto num = static_cast<std::uint64_t>(rate->num);
  const auto den = static_cast<std::uint64_t>(rate->den);
  const std::uint64_t rounded = (2 * num + den) / (2 * den);
  if (rounded == 0) return std::nullopt;
  const bool ntsc = den == 1001 && (num == 30000 || num == 60000);
  return TimecodeRate{rounded, ntsc};
}

std::uint64_t frames_in_a_day(TimecodeRate rate) {
  return (rate.frames_per_second * 600 - 9 * dropped_per_minute(rate)) * 6 * 24;
}

std::string smpte_timecode(std::uint64_t frame, TimecodeRate rate) {
  const std::uint64_t label = rate.drop_frame ? drop_frame_label(frame, rate) : frame;
  const std::uint64_t fps = rate.frames_per_second;
  const std::uint64_t seconds = label / fps;
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu%c%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60), rate.drop_frame ? ';' : ':',
                static_cast<unsigned long long>(label % fps));
  return text;
}

}  // namespace tarnvel
