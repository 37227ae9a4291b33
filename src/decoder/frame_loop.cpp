#include "decoder/frame_loop.h"

#include "decoder/decoder_feed.h"
#include "decoder/media_errors.h"
#include "decoder/packet_reader.h"

namespace tarnvel {

namespace {

constexpr const char* kSendFailed = "failed to send packet to decoder";
constexpr const char* kReceiveFailed = "failed to receive frame";
constexpr const char* kEndFailed = "failed to signal EOF to decoder";

bool belongs_to(const AVPacket& packet, const MediaInput& media) {
  const AVFormatContext& demuxer = *media.demuxer;
  if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= demuxer.nb_streams) {
    return false;
  }
  return demuxer.streams[packet.stream_index]->index == media.stream_index;
}

// Whether the decoder call that failed with `failure` and returned `rc` may be passed over.
bool passed_over(PacketRefusals* refusals, int rc, const char* failure) {
  return refusals != nullptr && refusals->pass_over(rc, failure);
}

// The next packet, within the run's bound on waiting for data, if it has one.
Result<ReadOutcome> read_packet(AVFormatContext& demuxer, AVPacket& packet,
                                RunInterrupt* interrupt) {
  if (interrupt == nullptr) return read_next_packet(demuxer, packet);
  interrupt->begin_read();
  Result<ReadOutcome> read = read_next_packet(demuxer, packet);
  interrupt->end_read();
  if (!read && interrupt->read_timed_out()) {
    return std::unexpected(Error::with_code(read.error().message(), AVERROR(ETIMEDOUT)));
  }
  return read;
}

// Hands over every frame the decoder has ready. Succeeds when the decoder wants more input or
// has delivered its last frame.
Status drain_decoded_frames(DecoderFeed& decoder, AVFrame& frame, RunInterrupt* interrupt,
                            const FrameHandler& handle, PacketRefusals* refusals) {
  for (;;) {
    const int rc = decoder.receive(frame);
    if (rc == AVERROR_EOF || would_block(rc)) return {};
    if (passed_over(refusals, rc, kReceiveFailed)) continue;
    if (rc < 0) return std::unexpected(Error::with_code(kReceiveFailed, rc));
    if (refusals != nullptr) refusals->frame_delivered();
    if (Status handled = handle(frame); !handled) return handled;
    if (interrupt != nullptr && interrupt->check()) return std::unexpected(Error("interrupted"));
  }
}

}  // namespace

Status decode_frames(MediaInput& media, AVFrame& frame, RunInterrupt* interrupt,
                     const FrameHandler& handle, PacketRefusals* refusals) {
  DecoderFeed decoder(media);
  PacketPtr packet = make_packet();
  if (!packet)
    return std::unexpected(Error::with_code("failed to allocate video packet", AVERROR(ENOMEM)));

  for (;;) {
    Result<ReadOutcome> read = read_packet(*media.demuxer, *packet, interrupt);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == ReadOutcome::EndOfInput) break;
    PacketPayload payload(packet.get());
    if (!belongs_to(*packet, media)) continue;
    // Newer Ogg demuxers hand a repeated Theora frame over as a packet of size 0. It carries no
    // picture, and the decoder refuses it (one with a data pointer) or would take it for the
    // end of input (one without): it is released unsent, like the packets older demuxers drop.
    // Only one with side data but no data pointer is a packet the decoder accepts.
    if (packet->size == 0 && (packet->data != nullptr || packet->side_data_elems == 0)) continue;

    if (int rc = decoder.send(packet.get()); rc < 0 && !passed_over(refusals, rc, kSendFailed)) {
      return std::unexpected(Error::with_code(kSendFailed, rc));
    }
    if (Status drained = drain_decoded_frames(decoder, frame, interrupt, handle, refusals);
        !drained) {
      return drained;
    }
  }

  // The end of input reaches the decoder even when the call reports an earlier packet's refusal.
  if (int rc = decoder.send(nullptr); rc < 0 && !passed_over(refusals, rc, kEndFailed)) {
    return std::unexpected(Error::with_code(kEndFailed, rc));
  }
  if (Status drained = drain_decoded_frames(decoder, frame, interrupt, handle, refusals);
      !drained) {
    return drained;
  }
  if (const char* failure = refusals != nullptr ? refusals->unfinished() : nullptr) {
    return std::unexpected(Error::with_code(failure, AVERROR_INVALIDDATA));
  }
  return {};
}

}  // namespace tarnvel
