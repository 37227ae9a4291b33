#include "decoder/decoder_feed.h"

#include "decoder/media_errors.h"

namespace tarnvel {

namespace {

PacketPtr reference_to(const AVPacket& packet) {
  PacketPtr copy = make_packet();
  if (copy && av_packet_ref(copy.get(), &packet) < 0) copy.reset();
  return copy;
}

}  // namespace

bool DecoderFeed::tracking() const {
  return media_.picture_budget != nullptr && media_.picture_budget->bounds_pictures();
}

int DecoderFeed::send(const AVPacket* packet) {
  // Behind a replaced decoder, packets wait their turn after those being sent again.
  if (!again_.empty() || end_after_again_) {
    if (packet == nullptr) {
      end_after_again_ = true;
      return 0;
    }
    PacketPtr copy = reference_to(*packet);
    if (!copy) return AVERROR(ENOMEM);
    again_.push_back(std::move(copy));
    return 0;
  }
  return submit(packet);
}

int DecoderFeed::receive(AVFrame& frame) {
  if (!media_.decoder) return AVERROR(EINVAL);  // a replacement that failed to open
  for (;;) {
    int rc = avcodec_receive_frame(media_.decoder.get(), &frame);
    if (rc >= 0) {
      if (tracking() && !unsettled_.empty()) unsettled_.pop_front();
      return rc;
    }
    if (would_block(rc) && (!again_.empty() || end_after_again_)) {
      rc = send_next_again();
    } else if (would_block(rc) || rc == AVERROR_EOF) {
      return rc;
    } else {
      rc = settle_error(rc);
    }
    if (rc < 0) return rc;
  }
}

int DecoderFeed::submit(const AVPacket* packet) {
  if (!media_.decoder) return AVERROR(EINVAL);
  const bool track = tracking() && packet != nullptr;
  if (track) {
    PacketPtr copy = reference_to(*packet);
    if (!copy) return AVERROR(ENOMEM);
    unsettled_.push_back(std::move(copy));
  }
  const int rc = avcodec_send_packet(media_.decoder.get(), packet);
  if (rc >= 0) {
    if (packet == nullptr) input_ended_ = true;
    return rc;
  }
  if (would_block(rc) || rc == AVERROR_EOF) {
    if (track) unsettled_.pop_back();  // not taken
    return rc;
  }
  if (packet == nullptr) input_ended_ = true;
  return settle_error(rc);
}

int DecoderFeed::send_next_again() {
  if (again_.empty()) {
    end_after_again_ = false;
    return submit(nullptr);
  }
  PacketPtr next = std::move(again_.front());
  again_.pop_front();
  const int rc = submit(next.get());
  // The decoder said it wanted input; one that still refuses it would be asked forever.
  if (would_block(rc)) return AVERROR_BUG;
  return rc;
}

// An error from the decoder is the outcome of the oldest packet not yet settled. The code of a
// refused picture is taken for a refusal whenever that packet decodes alike in a fresh decoder:
// a genuine error of that code comes back once the packet is decoded on one thread.
int DecoderFeed::settle_error(int rc) {
  if (!tracking() || unsettled_.empty()) return rc;
  if (rc == AVERROR(EINVAL) && media_.picture_budget->decodes_alone(*unsettled_.front())) {
    return replace_decoder();
  }
  unsettled_.pop_front();
  return rc;
}

// Every unsettled packet (the refused one first) goes to a decoder with fewer threads, ahead of
// those already waiting. The old decoder is freed with whatever it still holds: frames of those
// packets only, which the new decoder delivers again.
int DecoderFeed::replace_decoder() {
  const int threads = media_.picture_budget->fewer_threads();
  while (!unsettled_.empty()) {
    again_.push_front(std::move(unsettled_.back()));
    unsettled_.pop_back();
  }
  // The new decoder is told of the end of the input once it has had the packets again.
  if (input_ended_) end_after_again_ = true;
  input_ended_ = false;
  const Status reopened = reopen_decoder(media_, threads);
  if (!reopened) return reopened.error().cause_code().value_or(AVERROR(ENOMEM));
  return 0;
}

}  // namespace tarnvel
