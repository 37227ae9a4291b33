#pragma once

#include <deque>

#include "decoder/ffmpeg_owners.h"
#include "decoder/media_input.h"

namespace tarnvel {

// The decoder of `media` as the packet loop sees it: send() and receive() answer as
// avcodec_send_packet and avcodec_receive_frame do, and the frames come out in the same order
// with the same content. Behind them, when the media's picture budget refuses a picture (see
// PictureBudget), the decoder is replaced by one with fewer threads and every packet from the
// refused one on is sent to it again: the frames delivered before the refusal are kept, no
// frame is lost and none comes twice.
//
// That takes one outcome per packet (a frame or an error), in the order the packets were sent,
// which frame-threaded intra-only decoders give. The packets whose outcome has not been seen
// yet are kept, referenced, for as long as the budget can refuse a picture: as many as the
// decoder has threads, a few compressed packets.
class DecoderFeed {
 public:
  explicit DecoderFeed(MediaInput& media) : media_(media) {}
  DecoderFeed(const DecoderFeed&) = delete;
  DecoderFeed& operator=(const DecoderFeed&) = delete;

  // Sends `packet`, or the end of the input when it is null.
  int send(const AVPacket* packet);

  // Receives the next frame into `frame`.
  int receive(AVFrame& frame);

 private:
  bool tracking() const;
  int submit(const AVPacket* packet);
  int send_next_again();
  int settle_error(int rc);
  int replace_decoder();

  MediaInput& media_;
  std::deque<PacketPtr> unsettled_;  // sent to the decoder, outcome not seen yet
  std::deque<PacketPtr> again_;      // to be sent, in order, to the decoder that replaced one
  bool input_ended_ = false;         // the decoder has been told of the end of the input
  bool end_after_again_ = false;     // the end of the input follows the packets in again_
};

}  // namespace tarnvel
