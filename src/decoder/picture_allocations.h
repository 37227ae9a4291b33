#pragma once

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tarnvel {

// Whether a decoder of this run failed to allocate a picture. FFmpeg's decoders report such a
// picture as invalid data, the code of damage, and H.264's frame threads may not report it at
// all (the frame is just missing); whether memory is short at the moment of the report says
// nothing, since other threads allocate and free meanwhile. So the decoder's picture allocator
// is wrapped, and every failure it returns is recorded here, on whichever of the decoder's
// threads it happens. A run with a record fails as out of memory, never as damage or success.
class PictureAllocations {
 public:
  // Makes `decoder`, not yet opened, allocate its pictures through record(). Takes the context's
  // `opaque`, so only for decoders without a hardware device (whose format callback reads it).
  // This record must outlive the decoder.
  void watch(AVCodecContext& decoder);

  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  static int allocate(AVCodecContext* decoder, AVFrame* frame, int flags);

  std::atomic<bool> failed_{false};
};

}  // namespace tarnvel
