#pragma once

#include <cstdint>
#include <string>

#include "common/errors.h"
#include "decoder/ffmpeg_owners.h"

namespace tarnvel {

struct ThumbnailSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The size of a thumbnail of a width x height picture whose pixels have the shape
// `sample_aspect` (0:1 or any non-positive part: square): the picture as it is displayed,
// shrunk to at most `max_width` (at least 1) columns and never enlarged, at least 1 x 1.
// 0 x 0 when either side is 0.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, AVRational sample_aspect,
                             std::uint32_t max_width);

// `frame` (in system memory) converted to RGB at `size` and encoded by FFmpeg's PNG encoder:
// the bytes of a complete PNG file. `frame` must not be semi-planar (see planar_twin).
// Failures are plain messages about the conversion or the encoder.
Result<std::string> encode_png_thumbnail(const AVFrame& frame, ThumbnailSize size);

}  // namespace tarnvel
