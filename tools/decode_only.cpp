// decode_only INPUT: decodes the best video stream exactly as a detection run sets it up
// (frame threading, thread count chosen by the library) and does nothing with the frames. The
// end-to-end benchmark measures detection against this. Prints "frames N" at the end.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cstdio>

#include "decoder/ffmpeg_owners.h"

namespace {

using tarnvel::CodecContextPtr;
using tarnvel::DemuxerPtr;
using tarnvel::make_frame;
using tarnvel::make_packet;

// A source that keeps failing reads must not spin forever.
constexpr int kMaxConsecutiveReadErrors = 1000;

int fail(const char* what) {
  std::fprintf(stderr, "decode_only: %s\n", what);
  return 1;
}

// Receives every frame the decoder has ready; false on a decoding error.
bool drain(AVCodecContext* decoder, AVFrame* frame, unsigned long long& frames) {
  for (;;) {
    const int received = avcodec_receive_frame(decoder, frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) return false;
    ++frames;
    av_frame_unref(frame);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: decode_only INPUT");

  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, argv[1], nullptr, nullptr) < 0) {
    return fail("failed to open input");
  }
  DemuxerPtr demuxer(opened);
  if (avformat_find_stream_info(demuxer.get(), nullptr) < 0) return fail("failed to open input");

  const int stream = av_find_best_stream(demuxer.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return fail("no video stream found");

  CodecContextPtr decoder(avcodec_alloc_context3(nullptr));
  if (!decoder ||
      avcodec_parameters_to_context(decoder.get(), demuxer->streams[stream]->codecpar) < 0) {
    return fail("failed to create decoder context");
  }
  const AVCodec* codec = avcodec_find_decoder(decoder->codec_id);
  if (codec == nullptr) return fail("failed to find video decoder");
  decoder->thread_count = 0;
  decoder->thread_type = FF_THREAD_FRAME;
  if (avcodec_open2(decoder.get(), codec, nullptr) != 0) {
    return fail("failed to open video decoder");
  }

  auto packet = make_packet();
  auto frame = make_frame();
  if (!packet || !frame) return fail("out of memory");

  unsigned long long frames = 0;
  int read_errors = 0;
  for (;;) {
    const int read = av_read_frame(demuxer.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) {
      if (++read_errors == kMaxConsecutiveReadErrors) return fail("failed to read input");
      continue;
    }
    read_errors = 0;
    if (packet->stream_index != stream) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) return fail("failed to send packet to decoder");
    if (!drain(decoder.get(), frame.get(), frames)) return fail("failed to receive frame");
  }
  if (avcodec_send_packet(decoder.get(), nullptr) < 0) {
    return fail("failed to signal EOF to decoder");
  }
  if (!drain(decoder.get(), frame.get(), frames)) return fail("failed to receive frame");

  std::printf("frames %llu\n", frames);
  return 0;
}
