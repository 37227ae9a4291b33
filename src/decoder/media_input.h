#pragma once

#include <cstdint>
#include <memory>

#include "binding/detection_settings.h"
#include "binding/errors.h"
#include "decoder/ffmpeg_owners.h"

namespace tarnvel {

// The pixel format that hardware decoding asked for; the decoder context's `opaque` points here.
struct HwFormat {
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
};

// The opened input, its chosen video stream and the opened decoder for it.
//
// Members are destroyed in reverse order of declaration, and that order matters: the demuxer is
// closed first, then the decoder context is freed (its format callback reads hw_format through
// `opaque`, so the record must outlive it), then the hardware format record.
struct MediaInput {
  std::unique_ptr<HwFormat> hw_format;  // present exactly when hardware decoding is set up
  CodecContextPtr decoder;
  DemuxerPtr demuxer;
  std::int64_t stream_index = -1;

  bool hardware_active() const { return hw_format != nullptr; }
};

// Opens `settings.input`, chooses its best video stream and opens a frame-threaded decoder for
// it, bound to the hardware device type `settings.hwdec` names, if any. On failure everything
// created so far is released before the error is returned.
Result<MediaInput> open_media(const DetectionSettings& settings);

// The decoder's format callback: the hardware format recorded behind `opaque` when the decoder
// offers it, else AV_PIX_FMT_NONE. Never falls back to a software format.
AVPixelFormat get_format(AVCodecContext* context, const AVPixelFormat* offered);

}  // namespace tarnvel
