/*
 * Checks the conversion to GRAY8 of frames whose luma cannot be copied directly, above all when
 * the scaler is reused, replaced or impossible to make. Frames come from filled_frame, which has
 * real planes, or bare_frame, which has none. A GrayConversion carries the state between calls:
 * the scaler, the geometry recorded for it and the scaled frame. Some tests set these out of step
 * on purpose to reach the recovery paths.
 */
#include "decoder/gray_scaler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder_session.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tarnvel {
namespace {

// A frame with its own buffer, every byte of every plane set to `fill`.
FramePtr filled_frame(AVPixelFormat format, int width, int height, std::uint8_t fill = 128) {
  FramePtr frame = make_frame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->data[plane]; ++plane) {
    // Chroma planes may have fewer rows than the picture; 4:2:0 halves them, rounding up for odd
    // heights. Filling `height` rows there would run past the plane.
    const bool chroma = plane == 1 || plane == 2;
    const int rows = chroma ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
    for (int y = 0; y < rows; ++y) {
      // The whole line size is filled, padding included, so the bytes per pixel of each format
      // need not be known.
      std::fill_n(frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane],
                  frame->linesize[plane], fill);
    }
  }
  return frame;
}

// A frame that claims a geometry but has no planes; enough where no scaling takes place.
FramePtr bare_frame(AVPixelFormat format, int width, int height) {
  FramePtr frame = make_frame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  return frame;
}

std::vector<std::string> chain_of(const Error& error) {
  std::vector<std::string> chain;
  for (const Error* e = &error; e != nullptr; e = e->cause()) chain.push_back(e->message());
  return chain;
}

// The pointer leads into `error`, so it is valid only as long as that is.
const Error* innermost(const Error& error) {
  const Error* e = &error;
  while (e->cause() != nullptr) e = e->cause();
  return e;
}

// One conversion serves all three levels, and each sample is copied out before the next call. Only
// the order is checked, so the exact gray values are free to differ.
TEST(GrayConversion, ConvertsToGray8AtTheSameSizeKeepingBrightnessOrder) {
  GrayConversion conversion;
  std::vector<std::uint8_t> levels;
  for (std::uint8_t fill : {0, 128, 255}) {
    FramePtr rgb = filled_frame(AV_PIX_FMT_RGB24, 40, 20, fill);
    ASSERT_TRUE(rgb);
    Result<const AVFrame*> gray = convert_to_gray(conversion, *rgb);
    ASSERT_TRUE(gray) << gray.error().message();
    EXPECT_EQ((*gray)->format, AV_PIX_FMT_GRAY8);
    EXPECT_EQ((*gray)->width, 40);
    EXPECT_EQ((*gray)->height, 20);
    // Row 10, column 20 is the middle of the 40x20 picture.
    levels.push_back((*gray)->data[0][(*gray)->linesize[0] * 10 + 20]);
  }
  EXPECT_LT(levels[0], levels[1]);
  EXPECT_LT(levels[1], levels[2]);
}

// The session holds one scaler, not one per geometry seen: the last step returns to RGB24 32x16
// and needs a new one. The direct frames leave the 48x16 scaler in place, so the YUV420P10LE step
// after them reuses it. The first step has to need scaling, since each step asserts that a scaler
// exists.
TEST(GrayConversion, MakesOneScalerPerGeometryAndLeavesItAloneForDirectFrames) {
  Result<DecoderSession> session = DecoderSession::create(MediaInput{});
  ASSERT_TRUE(session);
  struct Step {
    AVPixelFormat format;
    int width, height;
    bool new_scaler;
  };
  const Step steps[] = {
      {AV_PIX_FMT_RGB24, 32, 16, true},        {AV_PIX_FMT_RGB24, 32, 16, false},
      {AV_PIX_FMT_YUV420P10LE, 32, 16, true},  {AV_PIX_FMT_YUV420P10LE, 48, 16, true},
      {AV_PIX_FMT_YUV420P, 64, 64, false},     {AV_PIX_FMT_NV12, 16, 16, false},
      {AV_PIX_FMT_YUV420P10LE, 48, 16, false}, {AV_PIX_FMT_RGB24, 32, 16, true},
  };
  const SwsContext* scaler = nullptr;
  const AVFrame* scaled = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.format) + " " + std::to_string(step.width));
    FramePtr frame = filled_frame(step.format, step.width, step.height);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(extract_luma(*session, *frame));
    EXPECT_EQ(session->luma.width, static_cast<std::uint32_t>(step.width));
    EXPECT_EQ(session->luma.bytes.size(), static_cast<std::size_t>(step.width * step.height));
    ASSERT_TRUE(session->gray.scaler);
    // Replacement is seen by address, and the scaler and the scaled frame change together or not
    // at all.
    const bool replaced = session->gray.scaler->context() != scaler;
    EXPECT_EQ(replaced, step.new_scaler);
    EXPECT_EQ(session->gray.scaled.get() != scaled, step.new_scaler);
    scaler = session->gray.scaler->context();
    scaled = session->gray.scaled.get();
  }
}

TEST(GrayConversion, RecreatesOnceWhenScalerOrFrameNoLongerFit) {
  FramePtr rgb = filled_frame(AV_PIX_FMT_RGB24, 32, 16);
  ASSERT_TRUE(rgb);

  // The scaled frame was left with a buffer of another size: an output change.
  GrayConversion output_changed;
  ASSERT_TRUE(convert_to_gray(output_changed, *rgb));
  // Scaler and record still fit the RGB frame, so only the size of the output buffer reveals the
  // mismatch.
  output_changed.scaled = filled_frame(AV_PIX_FMT_GRAY8, 8, 8);
  const SwsContext* before = output_changed.scaler->context();
  Result<const AVFrame*> gray = convert_to_gray(output_changed, *rgb);
  ASSERT_TRUE(gray) << gray.error().message();
  EXPECT_EQ((*gray)->width, 32);
  EXPECT_NE(output_changed.scaler->context(), before);

  // The record says the scaler fits, but it was made for another size: an input change.
  GrayConversion input_changed;
  Result<GrayScaler> other = GrayScaler::create({64, 64, AV_PIX_FMT_RGB24});
  ASSERT_TRUE(other);
  input_changed.scaler.emplace(std::move(*other));
  input_changed.scaler_input = geometry_of(*rgb);
  gray = convert_to_gray(input_changed, *rgb);
  ASSERT_TRUE(gray) << gray.error().message();
  EXPECT_EQ(input_changed.scaler->source(), geometry_of(*rgb));
}

// A first creation and a recreation fail with different chains: three messages when no scaler
// exists, two when an existing one had to be replaced.
TEST(GrayConversion, ReportsScalerCreationFailuresWithTheirChains) {
  GrayConversion fresh;
  FramePtr unset = bare_frame(AV_PIX_FMT_NONE, 32, 16);
  Result<const AVFrame*> missing = convert_to_gray(fresh, *unset);
  ASSERT_FALSE(missing);
  EXPECT_EQ(chain_of(missing.error()),
            (std::vector<std::string>{"scaler unexpectedly missing",
                                      "failed to create scaler (NONE 32x16)",
                                      "failed to create GRAY8 scaler"}));
  EXPECT_EQ(innermost(missing.error())->cause_code(), AVERROR_INVALIDDATA);

  FramePtr no_width = bare_frame(AV_PIX_FMT_RGB24, 0, 16);
  // `fresh` is used again after its failure, and the second message names the new geometry, so the
  // failed attempt left nothing that passes for a scaler.
  missing = convert_to_gray(fresh, *no_width);
  ASSERT_FALSE(missing);
  EXPECT_EQ(chain_of(missing.error())[1], "failed to create scaler (RGB24 0x16)");

  // The record matches the frame, the scaler does not, and no scaler can be made for it.
  GrayConversion stale;
  Result<GrayScaler> rgb_scaler = GrayScaler::create({32, 16, AV_PIX_FMT_RGB24});
  ASSERT_TRUE(rgb_scaler);
  stale.scaler.emplace(std::move(*rgb_scaler));
  // With the record equal to the frame's geometry the scaler is taken as fitting at first, which
  // leads to the recreation path instead of the creation one.
  stale.scaler_input = geometry_of(*unset);
  Result<const AVFrame*> recreated = convert_to_gray(stale, *unset);
  ASSERT_FALSE(recreated);
  EXPECT_EQ(chain_of(recreated.error()),
            (std::vector<std::string>{"failed to recreate scaler after input change (NONE 32x16)",
                                      "failed to create GRAY8 scaler"}));
}

TEST(PixelFormatLabel, IsTheUpperCaseFfmpegName) {
  EXPECT_EQ(pixel_format_label(AV_PIX_FMT_YUV420P), "YUV420P");
  EXPECT_EQ(pixel_format_label(AV_PIX_FMT_YUV420P10LE), "YUV420P10LE");
  EXPECT_EQ(pixel_format_label(AV_PIX_FMT_NONE), "NONE");
}

}  // namespace
}  // namespace tarnvel
