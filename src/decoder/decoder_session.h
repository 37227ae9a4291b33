#pragma once

#include "common/errors.h"
#include "common/luma_frame.h"
#include "decoder/ffmpeg_owners.h"
#include "decoder/gray_scaler.h"
#include "decoder/frame_to_luma.h"
#include "decoder/media_input.h"

namespace tarnvel {

// The decoding side of one run: the opened media, the frame slots, the GRAY8 conversion state
// and the full-size luma buffer, all reused from frame to frame.
//
// Members are destroyed in reverse order of declaration: the frame slots first (the decoded and
// transfer frames, then the conversion's frames and its scaler), then the luma buffer, then the
// media (demuxer, decoder, hardware format; see MediaInput).
struct DecoderSession {
  MediaInput media;
  LumaFrame luma;
  GrayConversion gray;
  FramePtr transfer;  // a hardware frame copied to system memory
  FramePtr decoded;   // what avcodec_receive_frame fills

  static Result<DecoderSession> create(MediaInput media);

  DecoderSession(DecoderSession&&) = default;
  DecoderSession& operator=(DecoderSession&&) = default;

 private:
  DecoderSession() = default;
};

// The current frame in system memory: the decoded frame, or its copy when it lives in hardware
// memory (copied whether or not this run set up a device).
Result<const AVFrame*> frame_in_system_memory(DecoderSession& session, bool hardware_active);

// Fills session.luma from `frame`: its first plane when that is 8-bit luma already, else the
// plane of its GRAY8 conversion.
Status extract_luma(DecoderSession& session, const AVFrame& frame);

// The checked luma plane of `frame` (converted to GRAY8 first where needed), left in place for a
// reduction that needs no full-size copy. Fails exactly as extract_luma does.
Result<LumaPlane> locate_luma(DecoderSession& session, const AVFrame& frame);

}  // namespace tarnvel
