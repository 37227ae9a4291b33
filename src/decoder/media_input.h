#pragma once

#include <cstdint>
#include <memory>

#include "common/errors.h"
#include "decoder/ffmpeg_owners.h"
#include "decoder/input_watch.h"
#include "decoder/picture_allocations.h"
#include "decoder/picture_budget.h"
#include "decoder/run_interrupt.h"
#include "tarnvel/detection_settings.h"

namespace tarnvel {

// The pixel format that hardware decoding asked for; the decoder context's `opaque` points here.
struct HwFormat {
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
};

// The opened input, its chosen video stream and the opened decoder for it.
//
// Members are destroyed in reverse order of declaration, and that order matters: the demuxer is
// closed first, then the decoder context is freed (its format callback reads hw_format through
// `opaque`, so the record must outlive it), then the hardware format record, and last the watch
// the demuxer's callbacks lead to.
struct MediaInput {
  std::unique_ptr<InputWatch> watch;
  std::unique_ptr<HwFormat> hw_format;  // present exactly when hardware decoding is set up
  // Present for software decoding of a stream whose pictures each decode from their own packet
  // (intra-only codecs, PNG keyframes): its pictures are then bounded as they come, whatever
  // the first one was (see PictureBudget).
  std::unique_ptr<PictureBudget> picture_budget;
  // The pictures software decoders of this input failed to allocate, read by its frame loop.
  std::unique_ptr<PictureAllocations> allocations;
  // The decoder's part of the picture memory of the process's live runs.
  PictureMemoryShare memory_share;
  CodecContextPtr decoder;
  DemuxerPtr demuxer;
  std::int64_t stream_index = -1;

  bool hardware_active() const { return hw_format != nullptr; }
};

// Memory the decoder's frame threads may keep in pictures: each thread holds a picture of its
// own while it decodes. 16 threads (FFmpeg's most when it chooses) of 4K pictures at 16 bits
// per sample with alpha (3840 x 2160 x 8 bytes, 63 MiB each) fit, so every 1080p or 4K stream
// keeps the automatic count; a picture of a few hundred megabytes (an image whose header
// declares 16000 x 16000 pixels, in a file of a few hundred bytes) gets as few threads as fit,
// and never fewer than one.
inline constexpr std::uint64_t kFrameThreadMemoryBudget = std::uint64_t{1} << 30;

// The decoder's thread count for pictures of width x height in `format`: 0 (the library
// chooses) when its choice fits `budget`, else the count that fits, at least 1.
// An unknown format counts as 8 bytes per pixel, the most a common format takes.
int frame_thread_count(int width, int height, AVPixelFormat format, int processors,
                       std::uint64_t budget = kFrameThreadMemoryBudget);

// Opens `settings.input`, chooses its best video stream and opens a frame-threaded decoder for
// it (threads bounded by frame_thread_count), bound to the hardware device type `settings.hwdec`
// names, if any. When the frame threads cannot be started (a limit on the process's threads),
// the decoder is opened afresh on one thread. On failure everything created so far is released
// before the error is returned. `interrupt`, when given, can stop the library while it waits
// for input; it must outlive the MediaInput. `opened`, when given, is told about every source
// the demuxer opens (InputWatch); a source it refuses fails the open, or the run later, and
// stops `interrupt`. `budget` bounds the memory of the decoder's pictures in flight.
Result<MediaInput> open_media(const DetectionSettings& settings, RunInterrupt* interrupt = nullptr,
                              OpenHook opened = {},
                              std::uint64_t budget = kFrameThreadMemoryBudget);

// Frees the decoder of `media` and opens a fresh one for the same stream on `threads` threads
// (with the one-thread fallback of open_media), its pictures still bounded by the media's
// picture budget. For software decoding of intra-only streams only, whose pictures do not
// depend on the decoder's past.
Status reopen_decoder(MediaInput& media, int threads);

// The decoder's format callback: the hardware format recorded behind `opaque` when the decoder
// offers it, else AV_PIX_FMT_NONE. Never falls back to a software format.
AVPixelFormat get_format(AVCodecContext* context, const AVPixelFormat* offered);

}  // namespace tarnvel
