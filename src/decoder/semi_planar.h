#pragma once

#include "common/errors.h"
#include "decoder/ffmpeg_owners.h"

namespace tarnvel {

// The planar format holding the same samples as the semi-planar (interleaved chroma) format
// `format`: P010 -> YUV420P10, NV16 -> YUV422P, NV42 -> YUV444P, ..., in the same byte order,
// with samples in the low bits. AV_PIX_FMT_NONE for every format that is not semi-planar.
//
// libswscale converts some semi-planar formats to GRAY8 wrongly at some picture sizes, while it
// converts their planar twins correctly; such frames are repacked into the twin layout first.
AVPixelFormat planar_twin(AVPixelFormat format);

// Repacks semi-planar frames into their planar twin, into a frame that is kept and reused while
// the geometry stays the same (nothing is allocated per frame once it is sized).
class PlanarRepacker {
 public:
  // `frame` in the layout of `twin`, which must be planar_twin(frame's format). Fails with a
  // plain message when the frame's planes are too narrow or missing, or the buffer cannot be
  // allocated.
  Result<const AVFrame*> repack(const AVFrame& frame, AVPixelFormat twin);

 private:
  Status size_for(int width, int height, AVPixelFormat twin);

  FramePtr repacked_;
};

}  // namespace tarnvel
