#pragma once

// Owners for the FFmpeg objects of a run. Each one releases its object with the library's own
// free function when it goes out of scope, so every early return releases what exists so far.

#include <memory>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tarnvel {

// The owner of an object that `Free` releases. FFmpeg's free functions take either the object
// or the address of the pointer to it (which they reset); both forms are accepted.
template <auto Free>
struct FreedWith {
  template <class T>
  void operator()(T* object) const {
    if constexpr (std::is_invocable_v<decltype(Free), T**>) {
      Free(&object);
    } else {
      Free(object);
    }
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreedWith<Free>>;

using DemuxerPtr = Owned<AVFormatContext, avformat_close_input>;
using CodecContextPtr = Owned<AVCodecContext, avcodec_free_context>;
using FramePtr = Owned<AVFrame, av_frame_free>;
using PacketPtr = Owned<AVPacket, av_packet_free>;
using BufferRefPtr = Owned<AVBufferRef, av_buffer_unref>;
using ScalerPtr = Owned<SwsContext, sws_freeContext>;
using DictionaryPtr = Owned<AVDictionary, av_dict_free>;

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
