#include "decoder/frame_loop.h"

#include <cstdint>
#include <optional>

#include "decoder/decoder_feed.h"
#include "decoder/media_errors.h"
#include "decoder/packet_reader.h"
#include "decoder/picture_budget.h"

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

// The most memory one allocation of the decoder takes: a few of its pictures (a picture and the
// tables that go with it), and room for a thread's stack.
std::uint64_t largest_allocation(const AVCodecContext& decoder) {
  constexpr std::uint64_t kSlack = std::uint64_t{64} << 20;
  return kSlack + 4 * picture_bytes(decoder.width, decoder.height, decoder.pix_fmt);
}

// Whether memory ran out for the decoder of the run (see PictureAllocations). Asked only when a
// decoder call failed, refusals were passed over or a frame came out concealed: the answer for
// a run without any of these is its picture record alone.
bool memory_ran_short(const MediaInput& media) {
  if (media.allocations == nullptr) return false;
  if (!media.decoder) return media.allocations->failed();
  return media.allocations->ran_short(largest_allocation(*media.decoder));
}

// What becomes of a decoder call that failed with `failure` and returned `rc` < 0: nothing
// when it may be passed over, else the run's error. A refusal for which memory ran out fails
// the run as out of memory: a tolerant run would otherwise go on with frames missing and call
// the result a success, and a strict one would blame the input.
std::optional<Error> refusal_outcome(PacketRefusals* refusals, const MediaInput& media, int rc,
                                     const char* failure) {
  if (memory_ran_short(media)) return Error::with_code(failure, AVERROR(ENOMEM));
  if (refusals != nullptr && refusals->pass_over(rc, failure)) return std::nullopt;
  return Error::with_code(failure, rc);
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

// How many packets the decoder took and how many frames it gave back. Fewer frames than packets
// is the one trace some lost pictures leave (see decode_frames).
struct FeedCounts {
  std::uint64_t packets_sent = 0;
  std::uint64_t frames_delivered = 0;
};

// Hands over every frame the decoder has ready. Succeeds when the decoder wants more input or
// has delivered its last frame.
Status drain_decoded_frames(DecoderFeed& decoder, const MediaInput& media, AVFrame& frame,
                            RunInterrupt* interrupt, const FrameHandler& handle,
                            PacketRefusals* refusals, FeedCounts& counts) {
  for (;;) {
    const int rc = decoder.receive(frame);
    if (rc == AVERROR_EOF || would_block(rc)) return {};
    if (rc < 0) {
      if (auto error = refusal_outcome(refusals, media, rc, kReceiveFailed)) {
        return std::unexpected(std::move(*error));
      }
      continue;
    }
    ++counts.frames_delivered;
    if (refusals != nullptr) refusals->frame_delivered();
    // H.264 conceals a slice whose tables it could not allocate, and says only that the frame
    // is concealed: such a frame is judged like a refusal, and the judgement is kept.
    if (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0) {
      memory_ran_short(media);
    }
    if (Status handled = handle(frame); !handled) return handled;
    if (interrupt != nullptr && interrupt->check()) return std::unexpected(Error("interrupted"));
  }
}

// decode_frames without the final look at the run's picture allocations.
Status feed_and_drain(MediaInput& media, AVFrame& frame, RunInterrupt* interrupt,
                      const FrameHandler& handle, PacketRefusals* refusals, FeedCounts& counts) {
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

    if (const int rc = decoder.send(packet.get()); rc < 0) {
      if (auto error = refusal_outcome(refusals, media, rc, kSendFailed)) {
        return std::unexpected(std::move(*error));
      }
    } else {
      ++counts.packets_sent;
    }
    if (Status drained =
            drain_decoded_frames(decoder, media, frame, interrupt, handle, refusals, counts);
        !drained) {
      return drained;
    }
  }

  // The end of input reaches the decoder even when the call reports an earlier packet's refusal.
  if (const int rc = decoder.send(nullptr); rc < 0) {
    if (auto error = refusal_outcome(refusals, media, rc, kEndFailed)) {
      return std::unexpected(std::move(*error));
    }
  }
  if (Status drained =
          drain_decoded_frames(decoder, media, frame, interrupt, handle, refusals, counts);
      !drained) {
    return drained;
  }
  if (const char* failure = refusals != nullptr ? refusals->unfinished() : nullptr) {
    return std::unexpected(Error::with_code(failure, AVERROR_INVALIDDATA));
  }
  return {};
}

}  // namespace

Status decode_frames(MediaInput& media, AVFrame& frame, RunInterrupt* interrupt,
                     const FrameHandler& handle, PacketRefusals* refusals) {
  FeedCounts counts;
  Status decoded = feed_and_drain(media, frame, interrupt, handle, refusals, counts);
  // A frame thread may drop a picture it could not allocate without a word: the run has lost
  // frames, whatever it returned. A picture lost for want of its tables (not of its buffer)
  // leaves no record but a frame short of the packets, so a shortfall is judged too, and so is
  // a run whose decoder logged an error (see PictureAllocations); without an address-space
  // limit the judgement is the picture record alone, as for any run.
  const bool passed_over = refusals != nullptr && refusals->count() > 0;
  const bool frames_short = counts.frames_delivered < counts.packets_sent;
  const bool logged_error =
      media.allocations != nullptr && media.allocations->decoder_logged_error();
  const bool ran_short = !decoded || passed_over || frames_short || logged_error
                             ? memory_ran_short(media)
                             : media.allocations != nullptr && media.allocations->failed();
  if (ran_short) {
    return std::unexpected(Error::with_code("failed to allocate picture", AVERROR(ENOMEM)));
  }
  return decoded;
}

}  // namespace tarnvel
