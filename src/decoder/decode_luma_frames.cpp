/*
 * Carries a run from its settings to the handler calls. The media is opened and reported on first,
 * then moved into a session whose decoded slot decode_frames fills; the to_luma callback turns
 * each frame into a luma picture, reduced or full size, and hands it to the handler. An error from
 * that callback, the handler's own included, ends the decoding.
 */
#include "decoder/decode_luma_frames.h"

#include <algorithm>
#include <chrono>

#include "decoder/decoder_session.h"
#include "decoder/frame_loop.h"
#include "decoder/frame_to_luma.h"
#include "decoder/media_input.h"

namespace tarnvel {

// The public "no timestamp" is the media library's own, so timestamps pass through unchanged.
static_assert(kNoTimestamp == AV_NOPTS_VALUE);

namespace {

// Decodes the opened `media` into analysis pictures; releases it before returning.
Status decode_opened(MediaInput media, bool native_res, RunInterrupt& interrupt,
                     const LumaFrameHandler& handle, PacketRefusals& refusals) {
  // Asked before the move on the next line takes the media away.
  const bool hardware_active = media.hardware_active();
  Result<DecoderSession> created = DecoderSession::create(std::move(media));
  if (!created) return std::unexpected(std::move(created.error()));
  DecoderSession& session = *created;

  LumaFrame reduced;  // the analysis picture unless the run is at native resolution
  PictureReducer reducer;
  const auto to_luma = [&](AVFrame& decoded) -> Status {
    Result<const AVFrame*> current = frame_in_system_memory(session, hardware_active);
    if (!current) return std::unexpected(std::move(current.error()));
    LumaFrame* picture = &reduced;
    if (native_res) {
      if (Status extracted = extract_luma(session, **current); !extracted) return extracted;
      picture = &session.luma;
    } else {
      Result<LumaPlane> plane = locate_luma(session, **current);
      if (!plane) return std::unexpected(std::move(plane.error()));
      // For 1920x1080 this gives 160x90; 1080x1920 would be 284 rows high at width 160, so it
      // becomes 54x96.
      const AnalysisSize size = analysis_size(plane->width, plane->height);
      reducer.reduce(*plane, size.width, size.height, reduced);
    }
    // A hardware transfer copies picture data but not timestamps, hence the decoded frame's own.
    return handle(*picture, decoded.best_effort_timestamp);
  };
  return decode_frames(session.media, *session.decoded, &interrupt, to_luma, &refusals);
}

}  // namespace

Status decode_luma_frames(const DetectionSettings& settings, RunInterrupt& interrupt,
                          const OpenHook& sources, const OpenedHandler& opened,
                          const LumaFrameHandler& handle, PacketRefusals& refusals) {
  if (settings.io_timeout_seconds) {
    // The cap of 1e9 seconds is 1e18 nanoseconds, which a signed 64-bit count holds (up to about
    // 9.2e18); a larger setting could overflow the cast.
    interrupt.limit_read_wait(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(*settings.io_timeout_seconds, 1e9))));
  }
  Result<MediaInput> media = open_media(settings, &interrupt, sources);
  if (!media) return std::unexpected(std::move(media.error()));
  if (opened) opened(OpenedStream{StreamLength::of(*media), stream_timing(*media)});
  return decode_opened(std::move(*media), settings.native_res, interrupt, handle, refusals);
}

}  // namespace tarnvel
