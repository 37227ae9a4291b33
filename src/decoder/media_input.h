#pragma once

#include <cstdint>
#include <memory>

#include "common/errors.h"
#include "decoder/ffmpeg_owners.h"
#include "decoder/run_interrupt.h"
#include "tarnvel/detection_settings.h"

namespace tarnvel {

// The pixel format that hardware decoding asked for; the decoder context's `opaque` points here.
struct HwFormat {
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
};

// The opened input, its chosen video stream and the opened decoder for it.
struct MediaInput {
  DemuxerPtr demuxer;
  std::int64_t stream_index = -1;
  CodecContextPtr decoder;
  std::unique_ptr<HwFormat> hw_format;  // present exactly when hardware decoding is set up

  MediaInput() = default;
  MediaInput(MediaInput&&) = default;
  MediaInput& operator=(MediaInput&&) = default;
  // The decoder's format callback reads hw_format through `opaque`, so the decoder must go
  // before the record; the demuxer is closed first of all.
  ~MediaInput() { release(); }

  void release() {
    demuxer.reset();
    decoder.reset();
    hw_format.reset();
  }

  bool hardware_active() const { return hw_format != nullptr; }
};

// Opens `settings.input`, chooses its best video stream and opens a frame-threaded decoder for
// it, bound to the hardware device type `settings.hwdec` names, if any. On failure everything
// created so far is released before the error is returned. `interrupt`, when given, can stop
// the library while it waits for input; it must outlive the MediaInput.
Result<MediaInput> open_media(const DetectionSettings& settings,
                              RunInterrupt* interrupt = nullptr);

// The decoder's format callback: the hardware format recorded behind `opaque` when the decoder
// offers it, else AV_PIX_FMT_NONE. Never falls back to a software format.
AVPixelFormat get_format(AVCodecContext* context, const AVPixelFormat* offered);

}  // namespace tarnvel
