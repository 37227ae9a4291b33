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

// A run's share of the picture memory of the process. Every live run's decoder keeps its
// pictures in flight at once, so the bound on them is one for the whole process: a run takes
// its share when it opens its decoder and gives it back when the decoder is gone. The bound
// moves only thread counts, never a run's frames. A forked child starts with nothing taken:
// shares taken before the fork give nothing back there.
class PictureMemoryShare {
 public:
  PictureMemoryShare() = default;
  // Takes `wanted` bytes, or what the live runs have left of `total` if that is less.
  PictureMemoryShare(std::uint64_t total, std::uint64_t wanted);
  PictureMemoryShare(PictureMemoryShare&& other) noexcept;
  PictureMemoryShare& operator=(PictureMemoryShare&& other) noexcept;
  ~PictureMemoryShare();

  // What the live runs had left of `total` when this share was taken.
  std::uint64_t available() const { return available_; }

  // Bytes the live runs of the process hold now. For tests and diagnostics.
  static std::uint64_t taken_in_process();

 private:
  void give_back();

  std::uint64_t available_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t generation_ = 0;  // the fork generation the share was taken in
};

// The most threads FFmpeg's frame threading chooses by itself.
inline constexpr int kMaxAutomaticFrameThreads = 16;

// The frame threads FFmpeg starts when it chooses: one per processor and one more, within its
// limit.
int automatic_frame_threads(int processors);

}  // namespace tarnvel
