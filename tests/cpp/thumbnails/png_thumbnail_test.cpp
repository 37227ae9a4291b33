/*
 * Checks the thumbnail size arithmetic from a table and the PNG encoder by a round trip. For the
 * latter, solid_frame builds a one-colour YUV frame, encode_png_thumbnail scales and encodes it,
 * and decode_png turns the bytes back into pixels that must be pure red. Both helpers return null
 * when an FFmpeg call they check fails, so the test asserts on each result before using it. A last
 * case expects an error instead of an image.
 */
#include "thumbnails/png_thumbnail.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tarnvel {
namespace {

struct SizeCase {
  std::uint32_t width;
  std::uint32_t height;
  AVRational sample_aspect;
  std::uint32_t max_width;
  ThumbnailSize expected;
};

// The height follows from the displayed width, not the stored one: 720 x 576 with 16:15 pixels is
// shown 768 wide, so 320 columns give 576 * 320 / 768 = 240 rows. Fractions go to the nearest row:
// 1920 * 320 / 1080 is 568.9, hence 569.
TEST(ThumbnailSize, KeepsTheDisplayedAspectWithinTheWidth) {
  const SizeCase cases[] = {
      {1920, 1080, {1, 1}, 320, {320, 180}},
      {1080, 1920, {0, 1}, 320, {320, 569}},   // unknown shape: square pixels
      {720, 576, {16, 15}, 320, {320, 240}},   // displayed 768 x 576
      {720, 480, {8, 9}, 320, {320, 240}},     // displayed 640 x 480
      {200, 100, {1, 1}, 320, {200, 100}},     // never enlarged
      {100, 100, {2, 1}, 320, {200, 100}},     // wide pixels: as displayed
      {100, 100, {-1, 1}, 320, {100, 100}},    // nonsense shape: square
      {5000, 2, {1, 1}, 320, {320, 1}},        // at least one row
      {1, 1, {1, 1000}, 320, {1, 1}},          // at least one column
      {640, 480, {1, 1}, 0, {1, 1}},           // at least one column wide
      {0, 480, {1, 1}, 320, {0, 0}},
      {640, 0, {1, 1}, 320, {0, 0}},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(thumbnail_size(c.width, c.height, c.sample_aspect, c.max_width), c.expected)
        << c.width << "x" << c.height << " " << c.sample_aspect.num << ":" << c.sample_aspect.den;
  }
}

// The RGB picture of a PNG file, decoded by FFmpeg's own PNG decoder.
FramePtr decode_png(const std::string& png) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  PacketPtr packet = make_packet();
  FramePtr frame = make_frame();
  // av_new_packet adds the padding FFmpeg decoders need after the data, which the string's own
  // bytes do not promise.
  if (av_new_packet(packet.get(), static_cast<int>(png.size())) < 0) return nullptr;
  std::copy(png.begin(), png.end(), packet->data);
  if (avcodec_send_packet(decoder.get(), packet.get()) < 0) return nullptr;
  // A null packet marks the end of input, so the decoder gives out a picture it might otherwise
  // hold back.
  avcodec_send_packet(decoder.get(), nullptr);
  if (avcodec_receive_frame(decoder.get(), frame.get()) < 0) return nullptr;
  return frame;
}

// A 32 x 16 frame of one YUV 4:2:0 colour.
FramePtr solid_frame(std::array<std::uint8_t, 3> yuv, AVColorSpace space, AVColorRange range) {
  FramePtr frame = make_frame();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 32;
  frame->height = 16;
  frame->colorspace = space;
  frame->color_range = range;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? 16 : 8;
    for (int y = 0; y < rows; ++y) {
      // Rows are reached through linesize, which may exceed the visible width; the two chroma
      // planes are half size, 16 x 8.
      std::fill_n(frame->data[plane] + y * frame->linesize[plane], plane == 0 ? 32 : 16,
                  yuv[plane]);
    }
  }
  return frame;
}

struct ColorCase {
  const char* name;
  std::array<std::uint8_t, 3> yuv;
  AVColorSpace space;
  AVColorRange range;
};

// Pure red in three colour matrices and ranges: each reads as red only in its own.
TEST(EncodePngThumbnail, ReadsTheFramesOwnColours) {
  const ColorCase cases[] = {
      {"BT.601 limited", {81, 90, 240}, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {"BT.709 limited", {63, 102, 240}, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
      {"BT.601 full", {76, 85, 255}, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr frame = solid_frame(c.yuv, c.space, c.range);
    ASSERT_TRUE(frame);
    Result<std::string> png = encode_png_thumbnail(*frame, ThumbnailSize{16, 8});
    ASSERT_TRUE(png) << png.error().message();
    FramePtr rgb = decode_png(*png);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(rgb->format, AV_PIX_FMT_RGB24);
    ASSERT_EQ(rgb->width, 16);
    ASSERT_EQ(rgb->height, 8);
    // Row 4, column 8, at three bytes a pixel: the middle of the 16 x 8 picture.
    const std::uint8_t* pixel = rgb->data[0] + 4 * rgb->linesize[0] + 8 * 3;
    // The margin of 5 absorbs rounding: full-range BT.601 red gives 76 + 1.402 * (255 - 128),
    // about 254.
    EXPECT_GE(pixel[0], 250);
    EXPECT_LE(pixel[1], 5);
    EXPECT_LE(pixel[2], 5);
  }
}

TEST(EncodePngThumbnail, FrameWithoutAReadableFormatFails) {
  // The frame gets no buffers, so the error has to come before any pixel is read.
  FramePtr frame = make_frame();
  frame->format = AV_PIX_FMT_NONE;
  frame->width = 16;
  frame->height = 16;
  Result<std::string> png = encode_png_thumbnail(*frame, ThumbnailSize{16, 16});
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().message(), "failed to create RGB scaler (NONE 16x16)");
}

}  // namespace
}  // namespace tarnvel
