#pragma once

// The decoder as a run sees it: settings in, one analysis picture per decoded frame out. Nothing
// of the media library shows through this header.

#include <cstdint>
#include <functional>

#include "common/errors.h"
#include "common/luma_frame.h"
#include "decoder/packet_refusals.h"
#include "decoder/run_interrupt.h"
#include "decoder/stream_info.h"
#include "tarnvel/detection.h"
#include "tarnvel/detection_settings.h"

namespace tarnvel {

// What the container says about the chosen stream, known once it is open and before its first
// frame.
struct OpenedStream {
  StreamLength length;
  StreamTiming timing;
};
using OpenedHandler = std::function<void(const OpenedStream& stream)>;

// Receives each analysis picture in decoder output order, with the best-effort timestamp of
// its frame (kNoTimestamp when the decoder had none). The handler may take the picture's
// storage by swapping it for other storage (the detector keeps each picture as its next
// reference); the next picture is written into whatever storage `picture` holds when the
// handler returns.
using LumaFrameHandler = std::function<Status(LumaFrame& picture, std::int64_t timestamp)>;

// Opens `settings.input` (see open_media), tells `opened` about the chosen stream, then decodes
// it and turns every frame into an analysis picture: moved out of hardware memory where needed,
// its luma plane taken directly or through a GRAY8 conversion, and reduced to at most 160 x 96
// unless `settings.native_res`. `interrupt` can stop the run between frames and while the
// library waits for input; `sources` is told about what the demuxer opens (open_media). The
// decoder's refusals of damaged packets are judged by `refusals` (see decode_frames).
// Everything the decoding used is released before this returns.
Status decode_luma_frames(const DetectionSettings& settings, RunInterrupt& interrupt,
                          const OpenHook& sources, const OpenedHandler& opened,
                          const LumaFrameHandler& handle, PacketRefusals& refusals);

}  // namespace tarnvel
