/*
 * Turns one decoded frame into the bytes of a PNG file. thumbnail_size works out the displayed
 * size on its own, and the caller passes a size to encode_png_thumbnail, which scales into a
 * temporary RGB24 frame with scale_to_rgb and hands that to encode_png. A failed step ends the
 * work and comes back as an error, and no state outlives a call.
 */
#include "thumbnails/png_thumbnail.h"

#include <algorithm>
#include <cmath>

#include "decoder/gray_scaler.h"
#include "decoder/media_errors.h"

namespace tarnvel {

namespace {

// The source's own colour matrix and range where libswscale reads YUV; an RGB source has none
// and is left as it is.
void use_source_colors(SwsContext& scaler, const AVFrame& source) {
  int* inverse_table = nullptr;
  int* table = nullptr;
  int source_range = 0;
  int destination_range = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  // The setter replaces all of these values at once, so the current ones are read first and
  // everything but the source matrix and range is passed back unchanged.
  if (sws_getColorspaceDetails(&scaler, &inverse_table, &source_range, &table, &destination_range,
                               &brightness, &contrast, &saturation) < 0) {
    return;
  }
  // The YUVJ formats come with source_range already set by libswscale itself.
  const int full_range = source.color_range == AVCOL_RANGE_JPEG ? 1 : source_range;
  sws_setColorspaceDetails(&scaler, sws_getCoefficients(source.colorspace), full_range, table,
                           destination_range, brightness, contrast, saturation);
}

Status scale_to_rgb(const AVFrame& source, ThumbnailSize size, AVFrame& rgb) {
  const auto format = static_cast<AVPixelFormat>(source.format);
  const std::string geometry = pixel_format_label(format) + " " + std::to_string(source.width) +
                               "x" + std::to_string(source.height);
  // sws_getContext asserts on some formats it cannot read instead of returning null.
  ScalerPtr scaler(sws_isSupportedInput(format) > 0
                       ? sws_getContext(source.width, source.height, format,
                                        static_cast<int>(size.width), static_cast<int>(size.height),
                                        AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr)
                       : nullptr);
  if (!scaler) return failure("failed to create RGB scaler (" + geometry + ")", AVERROR_INVALIDDATA);
  use_source_colors(*scaler, source);

  // av_frame_get_buffer sizes its allocation from these three fields, so they have to be set
  // first. It may pad the rows, which is why scaling goes by rgb.linesize and not by 3 * width.
  rgb.format = AV_PIX_FMT_RGB24;
  rgb.width = static_cast<int>(size.width);
  rgb.height = static_cast<int>(size.height);
  if (const int rc = av_frame_get_buffer(&rgb, 0); rc < 0) {
    return failure("failed to allocate RGB frame", rc);
  }
  const int rows = sws_scale(scaler.get(), source.data, source.linesize, 0, source.height,
                             rgb.data, rgb.linesize);
  if (rows <= 0) return failure("failed to scale frame to RGB (" + geometry + ")", rows);
  return {};
}

Result<std::string> encode_png(const AVFrame& rgb) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return failure("PNG encoding unsupported by this FFmpeg build");
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  PacketPtr packet = make_packet();
  if (!encoder || !packet) return failure("failed to allocate PNG encoder", AVERROR(ENOMEM));
  encoder->width = rgb.width;
  encoder->height = rgb.height;
  encoder->pix_fmt = AV_PIX_FMT_RGB24;
  encoder->time_base = AVRational{1, 1};  // required of every video encoder, unused by PNG
  if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0) {
    return failure("failed to open PNG encoder", rc);
  }
  if (const int rc = avcodec_send_frame(encoder.get(), &rgb); rc < 0) {
    return failure("failed to encode frame as PNG", rc);
  }
  // The null frame starts draining: no more input follows, so the encoder has to deliver the
  // picture below and cannot ask for another frame.
  if (const int rc = avcodec_send_frame(encoder.get(), nullptr); rc < 0) {
    return failure("failed to encode frame as PNG", rc);
  }
  if (const int rc = avcodec_receive_packet(encoder.get(), packet.get()); rc < 0) {
    return failure("failed to encode frame as PNG", rc);
  }
  PacketPayload payload(packet.get());
  // PNG data contains zero bytes, so the length is given explicitly; the string is a copy that
  // outlives the packet.
  return std::string(reinterpret_cast<const char*>(packet->data),
                     static_cast<std::size_t>(packet->size));
}

}  // namespace

// Only the width is stretched to the display shape; the height stays in source rows. For 720x576
// with pixels of 16:15 and max_width 320, display_width is 768, columns become 320 and rows 576 *
// 320 / 768 = 240.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, AVRational sample_aspect,
                             std::uint32_t max_width) {
  if (width == 0 || height == 0) return {};
  // std::clamp below needs an upper bound that is not less than 1.
  max_width = std::max<std::uint32_t>(max_width, 1);
  double display_width = width;
  if (sample_aspect.num > 0 && sample_aspect.den > 0) {
    display_width = width * (static_cast<double>(sample_aspect.num) / sample_aspect.den);
  }
  const double shown = std::min<double>(max_width, display_width);
  const auto columns =
      static_cast<std::uint32_t>(std::clamp<double>(std::round(shown), 1.0, max_width));
  // Rows follow the rounded columns, which can slightly exceed display_width: 201x1000 at 1:2
  // gives 100.5, rounded to 101, and about 1005 rows, so the clamp to height keeps the picture
  // from growing.
  const auto rows = static_cast<std::uint32_t>(
      std::clamp<double>(std::round(height * (columns / display_width)), 1.0, height));
  return ThumbnailSize{columns, rows};
}

Result<std::string> encode_png_thumbnail(const AVFrame& frame, ThumbnailSize size) {
  FramePtr rgb = make_frame();
  if (!rgb) return failure("failed to allocate RGB frame", AVERROR(ENOMEM));
  if (Status scaled = scale_to_rgb(frame, size, *rgb); !scaled) {
    return std::unexpected(std::move(scaled.error()));
  }
  return encode_png(*rgb);
}

}  // namespace tarnvel
