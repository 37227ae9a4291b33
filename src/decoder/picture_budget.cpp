#include "decoder/picture_budget.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
}

namespace tarnvel {

std::uint64_t picture_bytes(int width, int height, AVPixelFormat format) {
  if (width <= 0 || height <= 0) return 0;
  const int known =
      format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, width, height, 1);
  if (known > 0) return static_cast<std::uint64_t>(known);
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 8;
}

int automatic_frame_threads(int processors) {
  return processors > 1 ? std::min(processors + 1, kMaxAutomaticFrameThreads) : 1;
}

PictureBudget::PictureBudget(std::uint64_t bytes, bool intra_only, const AVCodecParameters& first)
    : bytes_(bytes), intra_only_(intra_only) {
  const std::uint64_t first_bytes =
      picture_bytes(first.width, first.height, static_cast<AVPixelFormat>(first.format));
  if (first_bytes > 0) {
    bytes_per_pixel_ = static_cast<double>(first_bytes) /
                       (static_cast<double>(first.width) * static_cast<double>(first.height));
  }
}

void PictureBudget::limit(AVCodecContext& decoder, int threads) const {
  const int planned = threads == 0 ? automatic_frame_threads(av_cpu_count()) : threads;
  if (planned <= 1) return;
  const double pixels = static_cast<double>(bytes_) / (planned * bytes_per_pixel_);
  decoder.max_pixels = static_cast<std::int64_t>(std::clamp(pixels, 1.0, double{INT_MAX}));
}

void PictureBudget::start(AVCodecContext& opened) {
  const bool frame_threads = (opened.active_thread_type & FF_THREAD_FRAME) != 0;
  threads_ = frame_threads ? std::max(1, opened.thread_count) : 1;
  if (!frame_threads) opened.max_pixels = INT_MAX;  // the library's default
}

}  // namespace tarnvel
