#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tarnvel {

// Bytes one picture of width x height in `format` takes; an unknown format counts as 8 bytes per
// pixel, the most a common format takes.
std::uint64_t picture_bytes(int width, int height, AVPixelFormat format);

// The memory a frame-threaded decoder may keep in pictures. Each frame thread keeps a picture of
// its own, so as many pictures as threads are in flight at once; the thread count is chosen from
// the stream's first picture, but the pictures of an image sequence (or of any intra-only
// stream) may grow from one packet to the next. The decoder is therefore told the most pixels a
// picture may have for its thread count (at the first picture's bytes per pixel), and refuses a
// larger one before taking its memory, with AVERROR(EINVAL); the packet is then decoded again by
// a decoder with fewer threads (see DecoderFeed). Since an intra-only picture depends on no
// other, it decodes alike there. With one thread nothing is refused: a single picture is
// always decoded.
//
// PNG is not an intra-only codec to FFmpeg: a packet not marked as a keyframe is blended onto
// the picture before it, and only keyframes are decoded again.
class PictureBudget {
 public:
  // `intra_only`: every packet of the stream decodes alone, keyframe or not. `first`: the codec
  // parameters of the stream, which describe its first picture.
  PictureBudget(std::uint64_t bytes, bool intra_only, const AVCodecParameters& first);

  // Bounds the pictures of `decoder`, not yet opened, for `threads` frame threads (0: as many
  // as the library chooses).
  void limit(AVCodecContext& decoder, int threads) const;

  // Takes note of `opened`, the decoder limit() was applied to, now open. A decoder without
  // frame threads keeps one picture at a time and is not bounded.
  void start(AVCodecContext& opened);

  // Whether the decoder started last can refuse a picture: it keeps more than one in flight.
  bool bounds_pictures() const { return threads_ > 1; }

  // Whether `packet` decodes alike in a fresh decoder.
  bool decodes_alone(const AVPacket& packet) const {
    return intra_only_ || (packet.flags & AV_PKT_FLAG_KEY) != 0;
  }

  // The thread count of the decoder that takes over after a refusal.
  int fewer_threads() const { return threads_ > 1 ? threads_ - 1 : 1; }

 private:
  const std::uint64_t bytes_;
  const bool intra_only_;
  double bytes_per_pixel_ = 8.0;
  int threads_ = 1;
};

// The most threads FFmpeg's frame threading chooses by itself.
inline constexpr int kMaxAutomaticFrameThreads = 16;

// The frame threads FFmpeg starts when it chooses: one per processor and one more, within its
// limit.
int automatic_frame_threads(int processors);

}  // namespace tarnvel
