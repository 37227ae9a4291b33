// Bottom-up luma planes (negative line size, top row last in memory) are read row by row with
// their signed stride, both when copied and when sampled in place.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "decoder/frame_to_luma.h"

namespace tarnvel {
namespace {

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

}  // namespace
}  // namespace tarnvel
