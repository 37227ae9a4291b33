#include "decoder/frame_to_luma.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "common/programming_error.h"
#include "decoder/media_errors.h"

namespace tarnvel {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

bool multiply_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
  if (a != 0 && b > kU64Max / a) return true;
  product = a * b;
  return false;
}

}  // namespace

bool is_direct_luma_format(int pixel_format) {
  switch (pixel_format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_YUV440P:
      return true;
    default:
      return false;
  }
}

Result<LumaPlane> checked_luma_plane(const AVFrame& frame) {
  const auto width = static_cast<std::uint32_t>(frame.width);
  const auto height = static_cast<std::uint32_t>(frame.height);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // A negative line size is a bottom-up plane: data[0] is its top row, each next row lies
  // |line size| bytes below in memory. The checks work on the distance between rows.
  const std::int64_t stride = frame.linesize[0];
  const std::uint64_t row_distance = stride < 0
                                         ? std::uint64_t{0} - static_cast<std::uint64_t>(stride)
                                         : static_cast<std::uint64_t>(stride);
  const std::uint8_t* plane = frame.data[0];

  if (row_distance < width) {
    return failure("unexpected luma stride (" + std::to_string(stride) + ") for width (" +
                   std::to_string(width) + ")");
  }
  std::uint64_t needed = 0;
  // Kept though a 32-bit row distance times a 32-bit height always fits 64 bits: the message is
  // what a caller is promised should the plane's size ever not be representable.
  if (multiply_overflows(row_distance, height, needed)) {
    return failure("stride multiplication overflow");
  }
  // An AVFrame does not record how large its planes are; this is the size its layout implies.
  const std::uint64_t plane_bytes = std::uint64_t{height} * row_distance;
  // Kept though the implied size equals the needed one: it stands for the day a frame reports
  // the real size of its plane, and its message is part of what callers are told.
  if (plane_bytes < needed) {
    return failure("insufficient luma data (have " + std::to_string(plane_bytes) + ", need " +
                   std::to_string(needed) + ")");
  }
  if (stride == width) {
    // A null plane is reachable; the size half is kept though a contiguous plane's implied size
    // is exactly width x height, for the same reason as the check above.
    if (plane == nullptr || plane_bytes < pixels) {
      return failure("insufficient luma data for contiguous copy");
    }
  } else if (width != 0 && height != 0 && plane == nullptr) {
    return failure("missing luma plane data");
  }
  // A 32-bit line size times a 32-bit height: every row offset y * stride (y < height) and
  // every offset + width fits a signed 64-bit value, so a copy's per-row checks cannot fail.
  return LumaPlane{plane, stride, width, height};
}

Status copy_luma_plane(const AVFrame& frame, LumaFrame& luma) {
  const auto width = static_cast<std::uint32_t>(frame.width);
  const auto height = static_cast<std::uint32_t>(frame.height);
  luma.width = width;
  luma.height = height;
  luma.bytes.resize(std::uint64_t{width} * height);
  Result<LumaPlane> plane = checked_luma_plane(frame);
  if (!plane) return std::unexpected(std::move(plane.error()));
  if (width == 0 || height == 0) return {};
  if (plane->stride == width) {
    std::memcpy(luma.bytes.data(), plane->data, std::uint64_t{width} * height);
    return {};
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(luma.bytes.data() + std::uint64_t{y} * width, plane->data + y * plane->stride,
                width);
  }
  return {};
}

AnalysisSize analysis_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  // 32-bit sides times at most 160 or 96: the 64-bit products cannot overflow.
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  std::uint64_t target_width = std::min<std::uint64_t>(w, kAnalysisMaxWidth);
  std::uint64_t target_height = std::max<std::uint64_t>(h * target_width / w, 1);
  if (target_height > kAnalysisMaxHeight) {
    target_height = std::min<std::uint64_t>(h, kAnalysisMaxHeight);
    target_width = std::max<std::uint64_t>(w * target_height / h, 1);
  }
  return {static_cast<std::uint32_t>(target_width), static_cast<std::uint32_t>(target_height)};
}

void PictureReducer::build_tables(std::uint32_t source_width, std::uint32_t source_height,
                                  std::int64_t source_stride, std::uint32_t width,
                                  std::uint32_t height) {
  // Products of two 32-bit values, so none of them can reach the 64-bit limits; a source row
  // index stays below source_height, so every row offset lies inside the plane.
  columns_.resize(width);
  for (std::uint32_t i = 0; i < width; ++i) {
    columns_[i] = std::uint64_t{i} * source_width / width;
  }
  rows_.resize(height);
  for (std::uint32_t j = 0; j < height; ++j) {
    rows_[j] = static_cast<std::int64_t>(std::uint64_t{j} * source_height / height) * source_stride;
  }
  source_width_ = source_width;
  source_height_ = source_height;
  source_stride_ = source_stride;
  width_ = width;
  height_ = height;
}

void PictureReducer::reduce(const LumaFrame& source, std::uint32_t width, std::uint32_t height,
                            LumaFrame& reduced) {
  // Every table entry indexes inside a buffer of exactly width x height bytes; a source of any
  // other length is a caller's bug, not a media problem.
  if (source.bytes.size() != std::uint64_t{source.width} * source.height)
    programming_error("reduce_picture", "source length is not width x height");
  reduce(LumaPlane{source.bytes.data(), std::int64_t{source.width}, source.width, source.height},
         width, height, reduced);
}

void PictureReducer::reduce(const LumaPlane& source, std::uint32_t width, std::uint32_t height,
                            LumaFrame& reduced) {
  if ((width > 0 && height > 0) && (source.width == 0 || source.height == 0))
    programming_error("reduce_picture", "cells of an empty source");
  const std::int64_t row_distance = source.stride < 0 ? -source.stride : source.stride;
  if (width > source.width || height > source.height || row_distance < source.width)
    programming_error("reduce_picture", "target larger than the source, or rows overlapping");

  reduced.width = width;
  reduced.height = height;
  reduced.bytes.resize(std::uint64_t{width} * height);
  if (width == 0 || height == 0) return;
  if (source.width != source_width_ || source.height != source_height_ ||
      source.stride != source_stride_ || width != width_ || height != height_) {
    build_tables(source.width, source.height, source.stride, width, height);
  }

  const std::uint8_t* in = source.data;
  std::uint8_t* out = reduced.bytes.data();
  for (std::uint32_t j = 0; j < height; ++j) {
    const std::uint8_t* row = in + rows_[j];
    for (std::uint32_t i = 0; i < width; ++i) *out++ = row[columns_[i]];
  }
}

void reduce_picture(const LumaFrame& source, std::uint32_t width, std::uint32_t height,
                    LumaFrame& reduced) {
  PictureReducer reducer;
  reducer.reduce(source, width, height, reduced);
}

}  // namespace tarnvel
