// Bottom-up luma planes (negative line size, top row last in memory) are read row by row with
// their signed stride, both when copied and when sampled in place.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "decoder/luma_frames.h"
#include "support/media.h"
#include "tarnvel/detection.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tarnvel {
namespace {

const bool kQuietLibraries = (av_log_set_level(AV_LOG_QUIET), true);

// The same numbered picture twice: rows top-down with `stride`, and rows stored last first
// with line size -stride, data pointing at the top row.
struct BottomUpFixture {
  int width, height, stride;
  std::vector<std::uint8_t> top_down, bottom_up;
  FramePtr top_down_frame = make_frame(), bottom_up_frame = make_frame();

  BottomUpFixture(int w, int h, int s) : width(w), height(h), stride(s) {
    top_down.assign(static_cast<std::size_t>(s) * h, 0xEE);
    bottom_up.assign(top_down.size(), 0xEE);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto value = static_cast<std::uint8_t>(x * 7 + y * 31 + (x * y) % 13);
        top_down[y * s + x] = value;
        bottom_up[(h - 1 - y) * s + x] = value;
      }
    }
    for (AVFrame* frame : {top_down_frame.get(), bottom_up_frame.get()}) {
      frame->format = AV_PIX_FMT_GRAY8;
      frame->width = w;
      frame->height = h;
    }
    top_down_frame->data[0] = top_down.data();
    top_down_frame->linesize[0] = s;
    bottom_up_frame->data[0] = bottom_up.data() + static_cast<std::ptrdiff_t>(h - 1) * s;
    bottom_up_frame->linesize[0] = -s;
  }
};

TEST(BottomUpPlanes, AreCopiedAndSampledInPlaceLikeTheirTopDownTwin) {
  const std::pair<int, int> targets[] = {{160, 90}, {16, 9}, {5, 7}, {1, 1}};
  for (const auto& [width, height, stride] :
       {std::tuple{37, 23, 37}, std::tuple{37, 23, 48}, std::tuple{160, 96, 160},
        std::tuple{320, 180, 384}, std::tuple{5, 1, 8}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " stride " +
                 std::to_string(stride));
    BottomUpFixture fixture(width, height, stride);
    LumaFrame expected, copied;
    ASSERT_TRUE(copy_luma_plane(*fixture.top_down_frame, expected));
    Status status = copy_luma_plane(*fixture.bottom_up_frame, copied);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(copied.bytes, expected.bytes);

    const Result<LumaPlane> plane = checked_luma_plane(*fixture.bottom_up_frame);
    ASSERT_TRUE(plane) << plane.error().message();
    EXPECT_EQ(plane->stride, -stride);
    PictureReducer reducer;
    for (const auto& [tw, th] : targets) {
      if (tw > width || th > height) continue;
      LumaFrame want, got;
      reduce_picture(expected, tw, th, want);
      reducer.reduce(*plane, tw, th, got);
      EXPECT_EQ(got.bytes, want.bytes) << tw << "x" << th;
    }
  }

  // Rows closer together than the width overlap, whichever way the plane runs.
  BottomUpFixture narrow(37, 23, 37);
  narrow.bottom_up_frame->linesize[0] = -20;
  const Result<LumaPlane> refused = checked_luma_plane(*narrow.bottom_up_frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unexpected luma stride (-20) for width (37)");
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value));
  out.push_back(static_cast<char>(value >> 8));
}
std::string chunk(const std::string& id, const std::string& body) {
  std::string out = id;
  put32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() % 2 != 0) out.push_back('\0');
  return out;
}
std::string list(const std::string& type, const std::string& body) {
  return chunk("LIST", type + body);
}

// A Y800 AVI of `frames` (each width x height bytes, top row first). Bottom-up, the rows are
// stored last first and the format header says so ("BottomUp" after the bitmap header), which
// FFmpeg's raw video decoder turns into a plane with a negative line size.
void write_y800_avi(const std::filesystem::path& path, const std::vector<std::string>& frames,
                    int width, int height, bool bottom_up) {
  const auto frame_bytes = static_cast<std::uint32_t>(width * height);
  const auto count = static_cast<std::uint32_t>(frames.size());
  std::string avih;
  for (std::uint32_t v :
       {40000u, frame_bytes * 25, 0u, 0x10u, count, 0u, 1u, frame_bytes,
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0u, 0u, 0u, 0u}) {
    put32(avih, v);
  }
  std::string strh = "vidsY800";
  for (std::uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, count, frame_bytes, 0xFFFFFFFFu, 0u}) {
    put32(strh, v);
  }
  for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{0}, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height)}) {
    put16(strh, v);
  }
  std::string strf;
  put32(strf, 40);
  put32(strf, static_cast<std::uint32_t>(width));
  put32(strf, static_cast<std::uint32_t>(height));
  put16(strf, 1);
  put16(strf, 8);
  strf += "Y800";
  for (std::uint32_t v : {frame_bytes, 0u, 0u, 0u, 0u}) put32(strf, v);
  if (bottom_up) strf += std::string("BottomUp", 9);  // with its NUL

  std::string movi, index;
  for (const std::string& frame : frames) {
    std::string stored;
    for (int y = 0; y < height; ++y) {
      const int row = bottom_up ? height - 1 - y : y;
      stored += frame.substr(static_cast<std::size_t>(row) * width, width);
    }
    index += "00db";
    put32(index, 0x10);
    put32(index, static_cast<std::uint32_t>(4 + movi.size()));
    put32(index, frame_bytes);
    movi += chunk("00db", stored);
  }
  const std::string stream = list("strl", chunk("strh", strh) + chunk("strf", strf));
  const std::string body =
      list("hdrl", chunk("avih", avih) + stream) + list("movi", movi) + chunk("idx1", index);
  std::ofstream(path, std::ios::binary) << chunk("RIFF", "AVI " + body);
}

// A whole run on a bottom-up file judges exactly the pictures of its top-down twin.
TEST(BottomUpVideo, IsDetectedExactlyAsItsTopDownTwin) {
  testing::TempDir dir;
  constexpr int kWidth = 160, kHeight = 96;
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i ";
  testing::append(command, testing::shell_quote("testsrc2=size=160x96:rate=25:duration=0.48"),
                  " -f lavfi -i ", testing::shell_quote("mandelbrot=size=160x96:rate=25"),
                  " -filter_complex '[1:v]trim=end_frame=12[m];[0:v][m]concat=n=2:v=1'",
                  " -pix_fmt gray -f rawvideo ", testing::shell_quote((dir / "gray.raw").string()),
                  " 2>&1");
  testing::run_command(command);
  std::ifstream raw(dir / "gray.raw", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(raw), {});
  std::vector<std::string> frames;
  for (std::size_t at = 0; at + kWidth * kHeight <= bytes.size(); at += kWidth * kHeight) {
    frames.push_back(bytes.substr(at, kWidth * kHeight));
  }
  ASSERT_EQ(frames.size(), 24u);
  write_y800_avi(dir / "top_down.avi", frames, kWidth, kHeight, false);
  write_y800_avi(dir / "bottom_up.avi", frames, kWidth, kHeight, true);

  for (bool native_res : {false, true}) {
    SCOPED_TRACE(native_res ? "native resolution" : "analysis size");
    std::vector<std::string> traces[2];
    std::expected<DetectionResult, DetectError> results[2];
    for (int k = 0; k < 2; ++k) {
      const auto path = dir / (k == 0 ? "top_down.avi" : "bottom_up.avi");
      results[k] =
          run_traced_detection(make_detection_settings(path.string(), std::nullopt, native_res),
                               [&](std::string_view line) { traces[k].emplace_back(line); });
      ASSERT_TRUE(results[k]) << path << ": " << results[k].error().message;
    }
    EXPECT_EQ(results[1]->keyframe_flags.size(), 24u);
    EXPECT_EQ(results[1]->cut_frames, results[0]->cut_frames);
    EXPECT_EQ(results[1]->keyframe_flags, results[0]->keyframe_flags);
    EXPECT_EQ(traces[1], traces[0]);
  }
}

}  // namespace
}  // namespace tarnvel
