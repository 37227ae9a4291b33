#include "decoder/frame_loop.h"

#include "decoder/packet_reader.h"

namespace tarnvel {

namespace {

// "Try again after more input". Windows' errno.h gives EWOULDBLOCK its own value, and decoders
// built there may answer with either.
bool decoder_needs_input(int rc) {
  return rc == AVERROR(EAGAIN) || rc == AVERROR(EWOULDBLOCK);
}

bool belongs_to(const AVPacket& packet, const MediaInput& media) {
  const AVFormatContext& demuxer = *media.demuxer;
  if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= demuxer.nb_streams) {
    return false;
  }
  return demuxer.streams[packet.stream_index]->index == media.stream_index;
}

// Hands over every frame the decoder has ready. Succeeds when the decoder wants more input or
// has delivered its last frame.
Status drain_decoded_frames(AVCodecContext* decoder, AVFrame& frame, RunInterrupt* interrupt,
                            const FrameHandler& handle) {
  for (;;) {
    const int rc = avcodec_receive_frame(decoder, &frame);
    if (rc == AVERROR_EOF || decoder_needs_input(rc)) return {};
    if (rc < 0) return std::unexpected(Error::with_code("failed to receive frame", rc));
    if (Status handled = handle(frame); !handled) return handled;
    if (interrupt != nullptr && interrupt->check()) return std::unexpected(Error("interrupted"));
  }
}

}  // namespace

Status decode_frames(MediaInput& media, AVFrame& frame, RunInterrupt* interrupt,
                     const FrameHandler& handle) {
  AVCodecContext* decoder = media.decoder.get();
  PacketPtr packet = make_packet();
  if (!packet)
    return std::unexpected(Error::with_code("failed to allocate video packet", AVERROR(ENOMEM)));

  for (;;) {
    Result<ReadOutcome> read = read_next_packet(*media.demuxer, *packet);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == ReadOutcome::EndOfInput) break;
    PacketPayload payload(packet.get());
    if (!belongs_to(*packet, media)) continue;
    // Newer Ogg demuxers hand a repeated Theora frame over as a packet of size 0. It carries no
    // picture, and the decoder refuses it (one with a data pointer) or would take it for the
    // end of input (one without): it is released unsent, like the packets older demuxers drop.
    // Only one with side data but no data pointer is a packet the decoder accepts.
    if (packet->size == 0 && (packet->data != nullptr || packet->side_data_elems == 0)) continue;

    if (int rc = avcodec_send_packet(decoder, packet.get()); rc < 0) {
      return std::unexpected(Error::with_code("failed to send packet to decoder", rc));
    }
    if (Status drained = drain_decoded_frames(decoder, frame, interrupt, handle); !drained) {
      return drained;
    }
  }

  if (int rc = avcodec_send_packet(decoder, nullptr); rc < 0) {
    return std::unexpected(Error::with_code("failed to signal EOF to decoder", rc));
  }
  return drain_decoded_frames(decoder, frame, interrupt, handle);
}

}  // namespace tarnvel
