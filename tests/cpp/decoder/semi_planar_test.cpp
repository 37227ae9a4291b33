// Semi-planar frames reach the GRAY8 scaler in the layout of their planar twin: libswscale
// converts some of these formats wrongly at some picture sizes, their twins correctly.

#include "decoder/semi_planar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decoder/gray_scaler.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tarnvel {
namespace {

// Every semi-planar format with its twin, by name: the ones a library lacks are skipped.
struct Pair {
  const char* semi;
  const char* twin;
};
const Pair kPairs[] = {
    {"p010le", "yuv420p10le"}, {"p010be", "yuv420p10be"}, {"p012le", "yuv420p12le"},
    {"p016le", "yuv420p16le"}, {"p016be", "yuv420p16be"}, {"p210le", "yuv422p10le"},
    {"p210be", "yuv422p10be"}, {"p216le", "yuv422p16le"}, {"p410le", "yuv444p10le"},
    {"p410be", "yuv444p10be"}, {"p416le", "yuv444p16le"}, {"nv16", "yuv422p"},
    {"nv20le", "yuv422p10le"}, {"nv20be", "yuv422p10be"}, {"nv24", "yuv444p"},
    {"nv42", "yuv444p"},
};

// The pairs this library has, as formats.
std::vector<std::pair<AVPixelFormat, AVPixelFormat>> available_pairs() {
  std::vector<std::pair<AVPixelFormat, AVPixelFormat>> pairs;
  for (const Pair& pair : kPairs) {
    const AVPixelFormat semi = av_get_pix_fmt(pair.semi);
    if (semi != AV_PIX_FMT_NONE) pairs.emplace_back(semi, av_get_pix_fmt(pair.twin));
  }
  return pairs;
}

struct Size {
  int width, height;
};

std::string label(AVPixelFormat format, const Size& size) {
  return std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(size.width) + "x" +
         std::to_string(size.height);
}
// Unaligned sizes (odd, not a multiple of 16) as well as aligned ones.
const Size kSizes[] = {{320, 180}, {322, 182}, {97, 55}, {64, 32}, {3, 1}};

// Writes `value` (in the low bits) as component `c` of the pixel at (x, y), wherever the
// format's descriptor puts it.
void put(AVFrame& frame, const AVPixFmtDescriptor& d, int c, int x, int y, unsigned value) {
  const AVComponentDescriptor& comp = d.comp[c];
  std::uint8_t* p = frame.data[comp.plane] +
                    static_cast<std::ptrdiff_t>(y) * frame.linesize[comp.plane] +
                    static_cast<std::ptrdiff_t>(x) * comp.step + comp.offset;
  const unsigned stored = value << comp.shift;
  if (comp.depth + comp.shift <= 8) {
    *p = static_cast<std::uint8_t>(stored);
  } else if (d.flags & AV_PIX_FMT_FLAG_BE) {
    p[0] = static_cast<std::uint8_t>(stored >> 8);
    p[1] = static_cast<std::uint8_t>(stored);
  } else {
    p[0] = static_cast<std::uint8_t>(stored);
    p[1] = static_cast<std::uint8_t>(stored >> 8);
  }
}

// A picture with structure in every component (edges, gradients, distinct chroma), the same
// samples whatever the layout.
FramePtr picture(AVPixelFormat format, int width, int height) {
  FramePtr frame = make_frame();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor& d = *av_pix_fmt_desc_get(format);
  const unsigned range = 1u << d.comp[0].depth;
  for (int c = 0; c < 3; ++c) {
    const int shift_w = c == 0 ? 0 : d.log2_chroma_w;
    const int shift_h = c == 0 ? 0 : d.log2_chroma_h;
    for (int y = 0; y < AV_CEIL_RSHIFT(height, shift_h); ++y) {
      for (int x = 0; x < AV_CEIL_RSHIFT(width, shift_w); ++x) {
        const unsigned base = (x * 37u + y * 91u + c * 1000u + ((x / 8 + y / 8) % 2) * 5000u);
        put(*frame, d, c, x, y, (base * 2654435761u >> 7) % range);
      }
    }
  }
  return frame;
}

std::vector<std::uint8_t> gray_rows(const AVFrame& gray) {
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < gray.height; ++y) {
    const std::uint8_t* row = gray.data[0] + static_cast<std::ptrdiff_t>(y) * gray.linesize[0];
    rows.insert(rows.end(), row, row + gray.width);
  }
  return rows;
}

TEST(PlanarTwin, IsTheSameSamplesInPlanarLayoutAndNothingForOtherFormats) {
  for (const auto& [semi, twin] : available_pairs()) {
    EXPECT_EQ(planar_twin(semi), twin) << av_get_pix_fmt_name(semi);
  }
  // NV12 and NV21 have twins too, but never meet the scaler: their luma plane is used directly.
  EXPECT_EQ(planar_twin(AV_PIX_FMT_NV12), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(planar_twin(AV_PIX_FMT_NV21), AV_PIX_FMT_YUV420P);
  for (AVPixelFormat other :
       {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_GRAY16LE,
        AV_PIX_FMT_YUYV422, AV_PIX_FMT_Y210LE, AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE}) {
    EXPECT_EQ(planar_twin(other), AV_PIX_FMT_NONE) << av_get_pix_fmt_name(other);
  }
}

// The repacked frame holds exactly the twin's samples, and is one buffer reused while the
// geometry stays.
TEST(PlanarRepacker, GivesTheTwinsSamplesInOneReusedBuffer) {
  for (const auto& [semi, twin] : available_pairs()) {
    PlanarRepacker repacker;
    const std::uint8_t* first_buffer = nullptr;
    for (const Size& size : kSizes) {
      SCOPED_TRACE(label(semi, size));
      FramePtr source = picture(semi, size.width, size.height);
      FramePtr expected = picture(twin, size.width, size.height);
      ASSERT_TRUE(source && expected);
      for (int again = 0; again < 2; ++again) {
        Result<const AVFrame*> repacked = repacker.repack(*source, twin);
        ASSERT_TRUE(repacked) << repacked.error().message();
        const AVFrame& out = **repacked;
        EXPECT_EQ(out.format, twin);
        ASSERT_EQ(out.width, size.width);
        ASSERT_EQ(out.height, size.height);
        const AVPixFmtDescriptor& d = *av_pix_fmt_desc_get(twin);
        for (int plane = 0; plane < 3; ++plane) {
          const int rows = AV_CEIL_RSHIFT(size.height, plane == 0 ? 0 : d.log2_chroma_h);
          const int bytes =
              AV_CEIL_RSHIFT(size.width, plane == 0 ? 0 : d.log2_chroma_w) * d.comp[plane].step;
          for (int y = 0; y < rows; ++y) {
            const std::vector<std::uint8_t> got(out.data[plane] + y * out.linesize[plane],
                                                out.data[plane] + y * out.linesize[plane] + bytes);
            const std::vector<std::uint8_t> want(
                expected->data[plane] + y * expected->linesize[plane],
                expected->data[plane] + y * expected->linesize[plane] + bytes);
            ASSERT_EQ(got, want) << "plane " << plane << " row " << y;
          }
        }
        if (again == 1) {
          EXPECT_EQ(out.data[0], first_buffer) << "reused for the same geometry";
        }
        first_buffer = out.data[0];
      }
    }
  }
}

// Through the scaler: a semi-planar frame gives the GRAY8 picture of its planar twin, at every
// size. Without the repacking, formats the scaler cannot read (NV16, NV20) fail outright.
TEST(GrayConversion, ConvertsSemiPlanarFramesAsTheirPlanarTwins) {
  for (const auto& [semi, twin] : available_pairs()) {
    GrayConversion semi_conversion;
    for (const Size& size : kSizes) {
      SCOPED_TRACE(label(semi, size));
      FramePtr source = picture(semi, size.width, size.height);
      FramePtr reference = picture(twin, size.width, size.height);
      ASSERT_TRUE(source && reference);
      GrayConversion twin_conversion;
      Result<const AVFrame*> expected = convert_to_gray(twin_conversion, *reference);
      ASSERT_TRUE(expected) << expected.error().message();
      Result<const AVFrame*> gray = convert_to_gray(semi_conversion, *source);
      ASSERT_TRUE(gray) << gray.error().message();
      EXPECT_EQ(gray_rows(**gray), gray_rows(**expected));
    }
  }
}

std::vector<std::string> chain_of(const Error& error) {
  std::vector<std::string> chain;
  for (const Error* e = &error; e != nullptr; e = e->cause()) chain.push_back(e->message());
  return chain;
}

// Messages name the frame's own format: that is what the caller's stream holds.
TEST(GrayConversion, NamesTheDecodedFormatWhenASemiPlanarFrameCannotBeConverted) {
  FramePtr source = picture(AV_PIX_FMT_P010LE, 320, 180);
  ASSERT_TRUE(source);
  source->data[1] = nullptr;
  GrayConversion conversion;
  Result<const AVFrame*> gray = convert_to_gray(conversion, *source);
  ASSERT_FALSE(gray);
  EXPECT_EQ(chain_of(gray.error()),
            (std::vector<std::string>{"failed to scale frame to GRAY8",
                                      "failed to repack semi-planar frame (P010LE 320x180)",
                                      "semi-planar frame planes too small for its size"}));

  // An empty frame has no twin to be repacked into; it fails at the scaler as any other does.
  FramePtr empty = make_frame();
  empty->format = AV_PIX_FMT_P010LE;
  empty->width = 0;
  empty->height = 180;
  gray = convert_to_gray(conversion, *empty);
  ASSERT_FALSE(gray);
  EXPECT_EQ(chain_of(gray.error())[1], "failed to create scaler (P010LE 0x180)");
}

}  // namespace
}  // namespace tarnvel
