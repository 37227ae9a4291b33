/*
 * Sets up a run's decoding state and gets 8-bit luma out of its current frame. Callers first bring
 * the frame into system memory, then either copy its plane into session.luma or only locate it.
 * Later frames overwrite the transfer and GRAY8 slots, so a result is good only until then.
 */
#include "decoder/decoder_session.h"

#include "decoder/frame_to_luma.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace tarnvel {

Result<DecoderSession> DecoderSession::create(MediaInput media) {
  DecoderSession session;
  session.media = std::move(media);
  session.decoded = make_frame();
  session.transfer = make_frame();
  if (!session.decoded || !session.transfer || !session.gray.scaled) {
    return std::unexpected(Error::with_code("failed to allocate decoder frame", AVERROR(ENOMEM)));
  }
  return session;
}

Result<const AVFrame*> frame_in_system_memory(DecoderSession& session, bool hardware_active) {
  const AVFrame* decoded = session.decoded.get();
  if (decoded->hw_frames_ctx != nullptr) {
    // An empty target makes the library allocate buffers to suit this frame instead of writing
    // into the last one's.
    av_frame_unref(session.transfer.get());
    if (av_hwframe_transfer_data(session.transfer.get(), decoded, 0) < 0) {
      return std::unexpected(Error("failed to transfer hardware frame"));
    }
    return session.transfer.get();
  }
  // Reached only for a software frame: with hardware decoding active the run fails rather than
  // carry on in software.
  if (hardware_active) {
    return std::unexpected(Error("--hwdec set but decoder produced software frames"));
  }
  return decoded;
}

Status extract_luma(DecoderSession& session, const AVFrame& frame) {
  const AVFrame* source = &frame;
  if (!is_direct_luma_format(frame.format)) {
    Result<const AVFrame*> gray = convert_to_gray(session.gray, frame);
    if (!gray) return std::unexpected(std::move(gray.error()));
    source = *gray;
  }
  if (Status copied = copy_luma_plane(*source, session.luma); !copied) {
    return std::unexpected(Error::wrapping("failed to copy luma plane", std::move(copied.error())));
  }
  return {};
}

Result<LumaPlane> locate_luma(DecoderSession& session, const AVFrame& frame) {
  const AVFrame* source = &frame;
  if (!is_direct_luma_format(frame.format)) {
    Result<const AVFrame*> gray = convert_to_gray(session.gray, frame);
    if (!gray) return std::unexpected(std::move(gray.error()));
    source = *gray;
  }
  // The plane points into the frame or the GRAY8 slot and owns nothing, so it must be read before
  // either is refilled.
  Result<LumaPlane> plane = checked_luma_plane(*source);
  if (!plane) {
    return std::unexpected(Error::wrapping("failed to copy luma plane", std::move(plane.error())));
  }
  return plane;
}

}  // namespace tarnvel
