#include "decoder/picture_allocations.h"

namespace tarnvel {

void PictureAllocations::watch(AVCodecContext& decoder) {
  decoder.opaque = this;
  decoder.get_buffer2 = &PictureAllocations::allocate;
}

int PictureAllocations::allocate(AVCodecContext* decoder, AVFrame* frame, int flags) {
  const int rc = avcodec_default_get_buffer2(decoder, frame, flags);
  // Frame threads work on copies of the context, which keep its opaque.
  if (rc == AVERROR(ENOMEM) && decoder->opaque != nullptr) {
    static_cast<PictureAllocations*>(decoder->opaque)->failed_.store(true,
                                                                    std::memory_order_release);
  }
  return rc;
}

}  // namespace tarnvel
