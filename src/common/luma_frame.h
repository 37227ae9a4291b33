#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarnvel {

// One 8-bit luma picture, rows packed without padding: bytes.size() == width * height and
// pixel (x, y) is bytes[y * width + x]. Buffers of this kind are reused from frame to frame
// (resized, never reallocated per frame) and handed over between owners by swapping.
struct LumaFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

// A read-only look at a picture's bytes with its geometry. The byte length is kept separately
// from width * height because the kernels check every index against the length itself.
struct PictureView {
  std::span<const std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline PictureView view_of(const LumaFrame& frame) {
  return PictureView{std::span<const std::uint8_t>(frame.bytes), frame.width, frame.height};
}

}  // namespace tarnvel
