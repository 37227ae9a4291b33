/*
 * Runs a detection from opening the input to the finished result. decode_and_judge reads one
 * packet at a time, sends those of the chosen stream to the decoder and drains frames after each
 * send, filling the state and outputs it was handed by reference. run_detection owns those
 * objects, so they outlive the decoder, and post-processes them only when decoding succeeded; it
 * is also where an internal error becomes a DetectError.
 */
#include "decoder/pipeline.h"

#include "decoder/decoder_session.h"
#include "decoder/frame_drain.h"
#include "decoder/media_input.h"
#include "decoder/packet_reader.h"
#include "postprocess/postprocess.h"

namespace tarnvel {

namespace {

bool belongs_to(const AVPacket& packet, const MediaInput& media) {
  const AVFormatContext& demuxer = *media.demuxer;
  // The index is checked before it subscripts the stream array; a packet outside the array counts
  // as foreign and is skipped, not reported.
  if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= demuxer.nb_streams) {
    return false;
  }
  return demuxer.streams[packet.stream_index]->index == media.stream_index;
}

}  // namespace

Status decode_and_judge(const DetectionSettings& settings, const RunHooks& hooks,
                        DetectorState& state, DetectorOutputs& outputs, LumaFrame& reduced) {
  Result<MediaInput> media = open_media(settings);
  if (!media) return std::unexpected(std::move(media.error()));
  // Length and hardware flag are taken now because the next step moves the media into the session,
  // after which this variable must not be read.
  const StreamLength length = StreamLength::of(*media);
  const bool hardware_active = media->hardware_active();

  Result<DecoderSession> created = DecoderSession::create(std::move(*media));
  if (!created) return std::unexpected(std::move(created.error()));
  DecoderSession& session = *created;
  AVCodecContext* decoder = session.media.decoder.get();

  PacketPtr packet = make_packet();
  if (!packet)
    return std::unexpected(Error::with_code("failed to allocate video packet", AVERROR(ENOMEM)));

  PictureReducer reducer;
  DetectionContext context{settings, state, outputs, reduced, reducer, hooks.progress, length};

  for (;;) {
    Result<ReadOutcome> read = read_next_packet(*session.media.demuxer, *packet);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == ReadOutcome::EndOfInput) break;
    // Built before the stream check, so that its scope also ends when a foreign packet is skipped
    // or an error returns.
    PacketPayload payload(packet.get());
    if (!belongs_to(*packet, session.media)) continue;

    if (int rc = avcodec_send_packet(decoder, packet.get()); rc < 0) {
      return std::unexpected(Error::with_code("failed to send packet to decoder", rc));
    }
    if (Status drained = drain_decoded_frames(session, hardware_active, context); !drained) {
      return drained;
    }
  }

  // A null packet puts the decoder into draining: frames it held back for reordering or threading
  // come out in the drain below.
  if (int rc = avcodec_send_packet(decoder, nullptr); rc < 0) {
    return std::unexpected(Error::with_code("failed to signal EOF to decoder", rc));
  }
  if (Status drained = drain_decoded_frames(session, hardware_active, context); !drained) {
    return drained;
  }
  packet.reset();
  session.release();
  return {};
}

std::expected<DetectionResult, DetectError> run_detection(const DetectionSettings& settings,
                                                          const RunHooks& hooks) {
  DetectorState state(settings);
  state.trace_sink = hooks.trace;
  LumaFrame reduced;
  DetectorOutputs outputs;

  if (Status decoded = decode_and_judge(settings, hooks, state, outputs, reduced); !decoded) {
    return std::unexpected(to_detect_error(std::move(decoded.error())));
  }

  DetectionResult result;
  result.cut_frames = select_keyframes(outputs.records);
  result.keyframe_flags = std::move(outputs.keyframe_flags);
  return result;
}

std::expected<DetectionResult, DetectError> run_traced_detection(DetectionSettings settings,
                                                                 TraceSink sink) {
  settings.trace = true;
  RunHooks hooks;
  hooks.trace = std::move(sink);
  return run_detection(settings, hooks);
}

}  // namespace tarnvel
