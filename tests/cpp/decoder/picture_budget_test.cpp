#include "decoder/picture_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "decoder/frame_loop.h"
#include "decoder/media_input.h"
#include "support/media.h"

namespace tarnvel {
namespace {

using testing::TempDir;

// One decoded picture: its size, timestamp and a digest of its rows.
struct Picture {
  int width = 0;
  int height = 0;
  std::int64_t pts = 0;
  std::size_t digest = 0;
  bool operator==(const Picture&) const = default;
};

Picture picture_of(const AVFrame& frame) {
  Picture picture{frame.width, frame.height, frame.pts, 0};
  const std::size_t row_bytes = static_cast<std::size_t>(frame.width) * 8;  // RGBA64
  for (int y = 0; y < frame.height; ++y) {
    const auto* row = reinterpret_cast<const char*>(frame.data[0] + y * frame.linesize[0]);
    picture.digest = picture.digest * 1000003 ^ std::hash<std::string_view>{}({row, row_bytes});
  }
  return picture;
}

int pictures_in_flight(const AVCodecContext& decoder) {
  return (decoder.active_thread_type & FF_THREAD_FRAME) != 0 ? decoder.thread_count : 1;
}

// An image sequence (RGBA64 PNGs, 8 bytes a pixel) whose pictures grow, shrink and grow again.
class PictureBudgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    struct Stretch {
      const char* size;
      int count;
    };
    const Stretch stretches[] = {{"16x16", 2},   {"160x120", 6}, {"320x240", 6},
                                 {"16x16", 2},   {"320x240", 4}, {"160x120", 3}};
    int next = 0;
    for (const Stretch& stretch : stretches) {
      std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i ";
      testing::append(command, "testsrc2=size=", stretch.size, ":rate=25 -frames:v ",
                      std::to_string(stretch.count), " -pix_fmt rgba64be -start_number ",
                      std::to_string(next), " ",
                      testing::shell_quote((*dir_ / "img%03d.png").string()), " 2>&1");
      testing::run_command(command);
      next += stretch.count;
    }
    frames_ = next;
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string sequence() { return (*dir_ / "img%03d.png").string(); }

  // Every picture of the sequence decoded under `budget`; fails the test when a picture is
  // decoded while more of its size than the budget holds can be in flight.
  static std::vector<Picture> decode_under(std::uint64_t budget) {
    Result<MediaInput> media =
        open_media(make_detection_settings(sequence(), std::nullopt, false), nullptr, {}, budget);
    EXPECT_TRUE(media) << media.error().message();
    if (!media) return {};
    std::vector<Picture> pictures;
    FramePtr frame = make_frame();
    const Status decoded = decode_frames(*media, *frame, nullptr, [&](AVFrame& f) -> Status {
      const int threads = pictures_in_flight(*media->decoder);
      const std::uint64_t bytes =
          picture_bytes(f.width, f.height, static_cast<AVPixelFormat>(f.format));
      EXPECT_TRUE(threads == 1 || threads * bytes <= budget)
          << threads << " threads of " << f.width << "x" << f.height;
      pictures.push_back(picture_of(f));
      return {};
    });
    EXPECT_TRUE(decoded) << decoded.error().message();
    last_threads_ = pictures_in_flight(*media->decoder);
    return pictures;
  }

  static TempDir* dir_;
  static int frames_;
  static int last_threads_;
};

TempDir* PictureBudgetTest::dir_ = nullptr;
int PictureBudgetTest::frames_ = 0;
int PictureBudgetTest::last_threads_ = 0;

TEST_F(PictureBudgetTest, GrowingPicturesAreDecodedOnFewerThreadsWithTheSameFrames) {
  const std::vector<Picture> unbounded = decode_under(std::uint64_t{1} << 40);
  ASSERT_EQ(unbounded.size(), static_cast<std::size_t>(frames_));
  if (automatic_frame_threads(av_cpu_count()) < 2) GTEST_SKIP() << "one processor: one thread";

  // 16x16 fits every thread count, 160x120 (150 KiB) at most 6, 320x240 (600 KiB) only one.
  const std::vector<Picture> bounded = decode_under(1'000'000);
  EXPECT_EQ(last_threads_, 1);
  EXPECT_EQ(bounded, unbounded);

  // Between: the 160x120 pictures on fewer threads than the library's choice, 320x240 on two.
  EXPECT_EQ(decode_under(1'300'000), unbounded);
  EXPECT_EQ(last_threads_, 2);
}

TEST_F(PictureBudgetTest, PicturesThatFitKeepTheDecoderAndItsThreads) {
  if (automatic_frame_threads(av_cpu_count()) < 2) GTEST_SKIP() << "one processor: one thread";
  const std::vector<Picture> pictures = decode_under(std::uint64_t{1} << 40);
  EXPECT_EQ(pictures.size(), static_cast<std::size_t>(frames_));
  EXPECT_EQ(last_threads_, automatic_frame_threads(av_cpu_count()));
}

}  // namespace
}  // namespace tarnvel
