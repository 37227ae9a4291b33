#pragma once

// Owners for the FFmpeg objects of a run. Each one releases its object with the library's own
// free function when it goes out of scope, so every early return releases what exists so far.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tarnvel {

struct DemuxerCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferUnref {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
struct ScalerFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using DemuxerPtr = std::unique_ptr<AVFormatContext, DemuxerCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferUnref>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFreer>;

inline FramePtr make_frame() {
  return FramePtr(av_frame_alloc());
}
inline PacketPtr make_packet() {
  return PacketPtr(av_packet_alloc());
}

// Clears a packet's payload when the scope that filled it ends, whichever way it ends.
class PacketPayload {
 public:
  explicit PacketPayload(AVPacket* packet) : packet_(packet) {}
  PacketPayload(const PacketPayload&) = delete;
  PacketPayload& operator=(const PacketPayload&) = delete;
  ~PacketPayload() { av_packet_unref(packet_); }

 private:
  AVPacket* packet_;
};

}  // namespace tarnvel
