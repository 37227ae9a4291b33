/*
 * Checks how a run sets up its input and decoder, from a working clip to the ways the set-up can
 * fail. The suite makes one clip with sound, one audio-only file, an empty file and a garbage
 * file, and the tests pass them to open_media through settings_for. The failure table compares the
 * whole message and category after conversion to DetectError, while a separate test looks at the
 * library code and cause beneath. The frame thread count and the get_format callback are tested on
 * their own, without media.
 */
#include "decoder/media_input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/media.h"

namespace tarnvel {
namespace {

using testing::ClipRecipe;
using testing::TempDir;

DetectionSettings settings_for(const std::string& input,
                               std::optional<std::string> hwdec = std::nullopt) {
  return make_detection_settings(input, std::move(hwdec), false);
}

// Media shared by the tests of this file, made once.
class MediaInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 3}};
    recipe.audio = true;
    video_ = testing::make_video(*dir_ / "clip.mp4", recipe).string();
    audio_ = testing::make_audio_only(*dir_ / "tone.m4a").string();
    // Opening for output is enough to create the file; nothing is written, so it stays at zero
    // bytes.
    std::ofstream(*dir_ / "empty.mp4").flush();
    std::ofstream garbage(*dir_ / "garbage.mp4", std::ios::binary);
    // The bytes follow a fixed formula, so each run sees the same garbage: i = 0, 1, 2 give 0,
    // 138, 25, and the pattern repeats after 251 bytes. The largest product, 4095 * 7919, still
    // fits an int.
    for (int i = 0; i < 4096; ++i) garbage.put(static_cast<char>((i * 7919) % 251));
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  static TempDir* dir_;
  static std::string video_;
  static std::string audio_;
};

TempDir* MediaInputTest::dir_ = nullptr;
std::string MediaInputTest::video_;
std::string MediaInputTest::audio_;

TEST_F(MediaInputTest, OpensTheVideoStreamWithAFrameThreadedDecoder) {
  Result<MediaInput> media = open_media(settings_for(video_));
  ASSERT_TRUE(media) << media.error().message();
  ASSERT_TRUE(media->demuxer);
  ASSERT_TRUE(media->decoder);
  EXPECT_EQ(media->demuxer->streams[media->stream_index]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(media->decoder->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(media->decoder->active_thread_type, FF_THREAD_FRAME);
  // No hwdec was given in the settings, so decoding has to stay in software.
  EXPECT_FALSE(media->hardware_active());
  EXPECT_EQ(media->decoder->opaque, media->allocations.get());  // its picture allocation record
}

TEST(FrameThreadCount, KeepsTheAutomaticCountUnlessHugePicturesWouldNotFitTheBudget) {
  struct Case {
    int width, height;
    AVPixelFormat format;
    int processors;
    int threads;
  };
  // An expected 0 leaves the count to FFmpeg; another number is how many pictures fit the budget.
  // At 7680x4320 in 10-bit 4:2:0 a picture takes 3 bytes per pixel, 94.9 MiB: ten need 949 MiB and
  // fit, eleven would need 1044 and do not. Sixteen pictures of 63.3 MiB, 1013 MiB together, still
  // fit, so the limit lies between 1013 and 1044 MiB. A picture larger than the whole budget still
  // gets one thread.
  const Case cases[] = {
      {1920, 1080, AV_PIX_FMT_YUV420P, 16, 0},
      {3840, 2160, AV_PIX_FMT_YUV420P10LE, 16, 0},
      {3840, 2160, AV_PIX_FMT_RGBA64BE, 16, 0},      // 63 MiB: 16 of them fit
      {7680, 4320, AV_PIX_FMT_YUV420P10LE, 16, 10},  // 95 MiB
      {7680, 4320, AV_PIX_FMT_YUV420P10LE, 4, 0},    // the 5 threads FFmpeg picks fit
      {8000, 8000, AV_PIX_FMT_RGBA64BE, 16, 2},      // 488 MiB
      {8000, 8000, AV_PIX_FMT_NONE, 16, 2},          // unknown: 8 bytes per pixel
      {8000, 8000, AV_PIX_FMT_RGBA64BE, 1, 0},       // one thread anyway
      {16000, 16000, AV_PIX_FMT_RGBA64BE, 16, 1},    // 1953 MiB: still decoded, on one thread
      {16000, 16000, AV_PIX_FMT_GRAY8, 16, 4},       // 244 MiB
      {0, 0, AV_PIX_FMT_NONE, 16, 0},                // size not known yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_thread_count(c.width, c.height, c.format, c.processors), c.threads)
        << c.width << "x" << c.height << " " << c.format << " on " << c.processors;
  }
}

struct FailureCase {
  const char* name;
  std::string input;
  // No value means that hardware decoding was not asked for; an empty string is a request with an
  // unknown name and must fail.
  std::optional<std::string> hwdec;
  std::string message;
  ErrorCategory category;
};

TEST_F(MediaInputTest, ReportsEverySetUpFailureWithItsMessageAndCategory) {
  const std::string missing = "/no/such/Dir/Missing Clip.MP4";
  // Strings holding a NUL are built with an explicit length, since the plain constructor would
  // stop at the NUL. The "phrase in path" row shows that the words of the message weigh in the
  // category: a path containing "Unknown --HWDEC" turns a failed open into Configuration, whatever
  // the letter case. The last row fixes precedence: with both a missing file and a bad hwdec, the
  // failed open is what gets reported.
  const FailureCase cases[] = {
      {"missing file", missing, std::nullopt, "failed to open input: " + missing,
       ErrorCategory::InputOutput},
      {"directory", dir_->path().string(), std::nullopt,
       "failed to open input: " + dir_->path().string(), ErrorCategory::InputOutput},
      {"empty file", path("empty.mp4"), std::nullopt, "failed to open input: " + path("empty.mp4"),
       ErrorCategory::InputOutput},
      {"garbage file", path("garbage.mp4"), std::nullopt,
       "failed to open input: " + path("garbage.mp4"), ErrorCategory::InputOutput},
      {"NUL in input", video_ + std::string("\0x", 2), std::nullopt,
       "failed to open input: " + video_ + std::string("\0x", 2), ErrorCategory::InputOutput},
      {"phrase in path", "/tmp/Unknown --HWDEC/clip.mp4", std::nullopt,
       "failed to open input: /tmp/Unknown --HWDEC/clip.mp4", ErrorCategory::Configuration},
      {"audio only", audio_, std::nullopt, "no video stream found", ErrorCategory::Unsupported},
      {"unknown hwdec", video_, "nosuchdevice", "unknown --hwdec: nosuchdevice",
       ErrorCategory::Configuration},
      {"empty hwdec", video_, "", "unknown --hwdec: ", ErrorCategory::Configuration},
      {"NUL in hwdec", video_, std::string("vaapi\0x", 7), "invalid --hwdec value",
       ErrorCategory::Configuration},
      {"unavailable device", video_, "vaapi", "failed to enable hardware decoding (--hwdec vaapi)",
       ErrorCategory::Unsupported},
      {"bad hwdec, missing file", missing, "nosuchdevice", "failed to open input: " + missing,
       ErrorCategory::InputOutput},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<MediaInput> media = open_media(settings_for(c.input, c.hwdec));
    ASSERT_FALSE(media);
    const DetectError error = to_detect_error(std::move(media.error()));
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.category, c.category);
  }
}

TEST_F(MediaInputTest, KeepsTheLibraryCodeOrCauseBehindTheMessage) {
  Result<MediaInput> missing = open_media(settings_for(path("absent.mp4")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause_code(), AVERROR(ENOENT));

  Result<MediaInput> unavailable = open_media(settings_for(video_, "vaapi"));
  ASSERT_FALSE(unavailable);
  // Fatal, because the next line dereferences the cause. The cause carries the general message,
  // and the outer error adds the device name.
  ASSERT_NE(unavailable.error().cause(), nullptr);
  EXPECT_EQ(unavailable.error().cause()->message(), "failed to enable hardware decoding");
}

TEST(GetFormat, PicksTheRecordedHardwareFormatOrNothing) {
  CodecContextPtr context(avcodec_alloc_context3(nullptr));
  // FFmpeg hands the callback a list that ends with AV_PIX_FMT_NONE, so the terminator has to be
  // there. The first call runs with no format recorded in the context and must choose nothing.
  const AVPixelFormat offered[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_VULKAN, AV_PIX_FMT_YUV420P,
                                   AV_PIX_FMT_NONE};
  EXPECT_EQ(get_format(context.get(), offered), AV_PIX_FMT_NONE);

  HwFormat wanted{AV_PIX_FMT_VULKAN};
  context->opaque = &wanted;
  EXPECT_EQ(get_format(context.get(), offered), AV_PIX_FMT_VULKAN);

  wanted.pixel_format = AV_PIX_FMT_CUDA;  // not offered: no software fallback
  EXPECT_EQ(get_format(context.get(), offered), AV_PIX_FMT_NONE);
  // The recorded format is a local declared after the context and so destroyed before it; clearing
  // the pointer keeps the context from outliving what it points to.
  context->opaque = nullptr;
}

}  // namespace
}  // namespace tarnvel
