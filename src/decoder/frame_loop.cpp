#include "decoder/frame_loop.h"

#include "decoder/decoder_feed.h"
#include "decoder/media_errors.h"
#include "decoder/packet_reader.h"

namespace tarnvel {

namespace {

bool belongs_to(const AVPacket& packet, const MediaInput& media) {
  const AVFormatContext& demuxer = *media.demuxer;
  if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= demuxer.nb_streams) {
    return false;
  }
  return demuxer.streams[packet.stream_index]->index == media.stream_index;
}

// Hands over every frame the decoder has ready. Succeeds when the decoder wants more input or
// has delivered its last frame.
Status drain_decoded_frames(DecoderFeed& decoder, AVFrame& frame, RunInterrupt* interrupt,
                            const FrameHandler& handle) {
  for (;;) {
    const int rc = decoder.receive(frame);
    if (rc == AVERROR_EOF || would_block(rc)) return {};
    if (rc < 0) return std::unexpected(Error::with_code("failed to receive frame", rc));
    if (Status handled = handle(frame); !handled) return handled;
    if (interrupt != nullptr && interrupt->check()) return std::unexpected(Error("interrupted"));
  }
}

}  // namespace

Status decode_frames(MediaInput& media, AVFrame& frame, RunInterrupt* interrupt,
                     const FrameHandler& handle) {
  DecoderFeed decoder(media);
  PacketPtr packet = make_packet();
  if (!packet)
    return std::unexpected(Error::with_code("failed to allocate video packet", AVERROR(ENOMEM)));

  for (;;) {
    Result<ReadOutcome> read = read_next_packet(*media.demuxer, *packet);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read == ReadOutcome::EndOfInput) break;
    PacketPayload payload(packet.get());
    if (!belongs_to(*packet, media)) continue;

    if (int rc = decoder.send(packet.get()); rc < 0) {
      return std::unexpected(Error::with_code("failed to send packet to decoder", rc));
    }
    if (Status drained = drain_decoded_frames(decoder, frame, interrupt, handle); !drained) {
      return drained;
    }
  }

  if (int rc = decoder.send(nullptr); rc < 0) {
    return std::unexpected(Error::with_code("failed to signal EOF to decoder", rc));
  }
  return drain_decoded_frames(decoder, frame, interrupt, handle);
}

}  // namespace tarnvel
