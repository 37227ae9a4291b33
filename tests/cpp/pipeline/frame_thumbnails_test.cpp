// The thumbnail pass through the public interface: the frames a detection run numbered, as PNG
// files, and its failures reported as a run reports them.

#include "tarnvel/frame_thumbnails.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/media.h"
#include "tarnvel/detection.h"

namespace tarnvel {
namespace {

using testing::ClipRecipe;
using testing::TempDir;

// Width and height from a PNG file's header chunk; 0 x 0 when it is no PNG file.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // A PNG starts with an 8-byte signature, then a 4-byte length and the chunk type at offset 12;
  // width and height follow at 16 and 20. The length test comes first because the reads below
  // reach byte 23.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    // PNG numbers are stored high byte first: 00 00 01 40 gives 0x140 = 320. The cast to unsigned
    // char matters for bytes above 127, such as the A0 of 160, which a signed char would extend
    // with ones over the higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

// One clip of 12 + 6 = 18 frames is encoded for the whole suite and only read by the tests.
class FrameThumbnailsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 12}, {"color=c=red", 6}};
    recipe.width = 400;
    recipe.height = 200;
    recipe.codec_args = {"-bf", "3"};  // output order differs from packet order
    clip_ = testing::make_video(*dir_ / "clip.mp4", recipe).string();
  }
  static void TearDownTestSuite() { delete dir_; }

  static DetectionSettings settings() { return make_detection_settings(clip_, {}, false); }

  // Every thumbnail the pass hands over, or its error.
  static std::expected<std::vector<FrameThumbnail>, DetectError> thumbnails(
      std::vector<std::uint64_t> frames, const RunHooks& hooks = {}) {
    std::vector<FrameThumbnail> made;
    // The handler collects each thumbnail as it comes. If the pass then fails, those already made
    // are dropped and only the error is returned, so a test that wants both calls
    // make_frame_thumbnails itself.
    auto done = make_frame_thumbnails(
        settings(), frames, kThumbnailMaxWidth,
        [&](FrameThumbnail&& thumbnail) -> std::expected<void, DetectError> {
          made.push_back(std::move(thumbnail));
          return {};
        },
        hooks);
    if (!done) return std::unexpected(done.error());
    return made;
  }

  static TempDir* dir_;
  static std::string clip_;
};

TempDir* FrameThumbnailsTest::dir_ = nullptr;
std::string FrameThumbnailsTest::clip_;

TEST_F(FrameThumbnailsTest, GivesTheFramesAskedForInOrderAsPngFiles) {
  auto detected = run_detection(settings());
  ASSERT_TRUE(detected);
  ASSERT_EQ(detected->keyframe_flags.size(), 18u);
  const std::uint64_t last = detected->keyframe_flags.size() - 1;

  // 0 and 17 are the ends of the clip, and 11 and 12 lie on either side of the shot change.
  auto made = thumbnails({0, 11, 12, last});
  ASSERT_TRUE(made) << made.error().message;
  std::vector<std::uint64_t> numbers;
  for (const FrameThumbnail& thumbnail : *made) {
    numbers.push_back(thumbnail.frame);
    // The 400x200 frame is scaled to a width of 320, so its height becomes 200 * 320 / 400 = 160.
    // The fields and the header inside the PNG are checked separately and must agree.
    EXPECT_EQ(thumbnail.width, 320u);
    EXPECT_EQ(thumbnail.height, 160u);
    EXPECT_EQ(png_size(thumbnail.png), std::make_pair(320u, 160u));
  }
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 11, 12, last}));
}

TEST_F(FrameThumbnailsTest, FramePastTheLastFailsAfterTheOthers) {
  std::vector<FrameThumbnail> made;
  // Frame 17 is the last of the 18, so 18 is found missing only once the decoding has ended, after
  // 17 has already reached the handler.
  auto done = make_frame_thumbnails(settings(), std::vector<std::uint64_t>{17, 18},
                                    kThumbnailMaxWidth,
                                    [&](FrameThumbnail&& thumbnail) -> std::expected<void, DetectError> {
                                      made.push_back(std::move(thumbnail));
                                      return {};
                                    });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "frame 18 missing from the second decoding");
  EXPECT_EQ(done.error().category, ErrorCategory::Decode);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].frame, 17u);
}

TEST_F(FrameThumbnailsTest, HandlerErrorEndsThePassUnchanged) {
  int calls = 0;
  auto done = make_frame_thumbnails(
      settings(), std::vector<std::uint64_t>{0, 5}, kThumbnailMaxWidth,
      [&](FrameThumbnail&&) -> std::expected<void, DetectError> {
        ++calls;
        return std::unexpected(detect_error_for("failed to create output file: page/x.png"));
      });
  ASSERT_FALSE(done);
  // The error from frame 0 stops the pass, so frame 5 is never handed over.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(done.error().message, "failed to create output file: page/x.png");
  EXPECT_EQ(done.error().category, ErrorCategory::InputOutput);
}

TEST_F(FrameThumbnailsTest, InterruptStopsThePass) {
  RunHooks hooks;
  // The hook asks to stop from its first call, and the pass must answer with an error marked as
  // interrupted rather than a short list.
  hooks.interrupt = [] { return true; };
  auto made = thumbnails({0, 17}, hooks);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().interrupted);
  EXPECT_EQ(made.error().message, "interrupted");
}

TEST_F(FrameThumbnailsTest, OpenFailureIsReportedAsARunReportsIt) {
  const std::string missing = (*dir_ / "missing.mp4").string();
  auto done = make_frame_thumbnails(make_detection_settings(missing, {}, false),
                                    std::vector<std::uint64_t>{0}, kThumbnailMaxWidth,
                                    [](FrameThumbnail&&) -> std::expected<void, DetectError> {
                                      return {};
                                    });
  auto detected = run_detection(make_detection_settings(missing, {}, false));
  ASSERT_FALSE(done);
  ASSERT_FALSE(detected);
  EXPECT_EQ(done.error().message, detected.error().message);
  EXPECT_EQ(done.error().category, detected.error().category);
  EXPECT_EQ(done.error().reason, detected.error().reason);
  // Two empty reasons would also compare equal, so the reason must be shown to hold something.
  EXPECT_FALSE(done.error().reason.empty());
}

}  // namespace
}  // namespace tarnvel
