// Runs over transport streams cut inside a group of pictures, as partial downloads and
// captures are: every packet before the next keyframe refers to pictures that are gone, and the
// decoder refuses it as invalid data.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/packet_refusals.h"
#include "support/media.h"
#include "tarnvel/detection.h"

namespace tarnvel {
namespace {

using testing::ClipRecipe;
using testing::TempDir;

// The clip without its first `skipped` transport packets of 188 bytes.
std::filesystem::path cut_clip(const std::filesystem::path& clip, int skipped) {
  std::filesystem::path cut = clip;
  cut.replace_extension(".cut.ts");
  std::string command = "dd status=none bs=188 skip=";
  testing::append(command, std::to_string(skipped), " if=", testing::shell_quote(clip.string()),
                  " of=", testing::shell_quote(cut.string()));
  testing::run_command(command);
  return cut;
}

// A libx264 transport stream of `frames` frames with a keyframe every `gop` frames, cut inside
// its first group of pictures.
std::filesystem::path damaged_clip(const TempDir& dir, const std::string& name, int width,
                                   int height, int frames, int gop, int skipped) {
  ClipRecipe recipe;
  recipe.shots = {{"testsrc2", frames / 2}, {"mandelbrot", frames - frames / 2}};
  recipe.width = width;
  recipe.height = height;
  recipe.codec_args = {"-preset", "ultrafast", "-g", std::to_string(gop)};
  return cut_clip(testing::make_video(dir / name, recipe), skipped);
}

DetectionSettings tolerant(const std::filesystem::path& input) {
  DetectionSettings settings = make_detection_settings(input.string(), {}, false);
  settings.skip_invalid_packets = true;
  return settings;
}

// Runs on one processor when `single` (the decoder then starts no frame threads), else on all
// of them; the affinity is the calling thread's and comes back afterwards.
std::expected<DetectionResult, DetectError> run_on(bool single, const DetectionSettings& settings) {
  cpu_set_t all;
  CPU_ZERO(&all);
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (single) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  auto result = run_detection(settings);
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  return result;
}

class DamagedStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // 300 frames at 320x240, one keyframe group of 250: the cut drops the first keyframe, and
    // decoding starts again at frame 250.
    cut_in_gop_ = new std::filesystem::path(damaged_clip(*dir_, "gop.ts", 320, 240, 300, 250, 400));
  }
  static void TearDownTestSuite() {
    delete cut_in_gop_;
    delete dir_;
  }

  static TempDir* dir_;
  static std::filesystem::path* cut_in_gop_;
};

TempDir* DamagedStream::dir_ = nullptr;
std::filesystem::path* DamagedStream::cut_in_gop_ = nullptr;

TEST_F(DamagedStream, StrictRunFailsAtTheFirstRefusal) {
  const auto result =
      run_detection(make_detection_settings(cut_in_gop_->string(), {}, false));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed to send packet to decoder");
  EXPECT_EQ(result.error().category, ErrorCategory::Decode);
}

TEST_F(DamagedStream, TolerantRunGivesTheSameOutcomeOnEveryRunAndThreadCount) {
  const std::uint64_t decodable = testing::decoded_frame_count(*cut_in_gop_);
  ASSERT_EQ(decodable, 50u);
  std::vector<DetectionResult> results;
  for (bool single : {true, false, true, false, false, false}) {
    SCOPED_TRACE(single ? "one processor" : "every processor");
    auto result = run_on(single, tolerant(*cut_in_gop_));
    ASSERT_TRUE(result) << result.error().message;
    results.push_back(std::move(*result));
  }
  const DetectionResult& first = results.front();
  EXPECT_EQ(first.keyframe_flags.size(), decodable);
  EXPECT_GT(first.skipped_packets, 0u);
  EXPECT_LT(first.skipped_packets, 250u);
  ASSERT_FALSE(first.cut_frames.empty());
  EXPECT_EQ(first.cut_frames.front(), 0u);  // frames are numbered as the decoder delivers them
  for (const DetectionResult& result : results) {
    EXPECT_EQ(result.keyframe_flags, first.keyframe_flags);
    EXPECT_EQ(result.cut_frames, first.cut_frames);
    EXPECT_EQ(result.frame_timestamps, first.frame_timestamps);
    EXPECT_EQ(result.skipped_packets, first.skipped_packets);
  }
}

TEST_F(DamagedStream, TolerantRunOfAnIntactClipEqualsTheStrictOne) {
  const std::filesystem::path intact = dir_->path() / "gop.ts";
  auto strict = run_detection(make_detection_settings(intact.string(), {}, false));
  auto lenient = run_detection(tolerant(intact));
  ASSERT_TRUE(strict && lenient);
  EXPECT_EQ(lenient->skipped_packets, 0u);
  EXPECT_EQ(lenient->keyframe_flags, strict->keyframe_flags);
  EXPECT_EQ(lenient->cut_frames, strict->cut_frames);
}

TEST_F(DamagedStream, TolerantRunGivesUpOnRefusalsWithoutAFrame) {
  // 1100 small frames, cut inside the first group: groups of 900 leave 200 frames after fewer
  // refusals than the limit; groups of 1050 need more refusals in a row than the limit allows;
  // a stream that ends before its next keyframe delivers no frame at all.
  static_assert(kMaxConsecutiveRefusals > 900 && kMaxConsecutiveRefusals < 1050);
  const auto recovers = damaged_clip(*dir_, "g900.ts", 64, 48, 1100, 900, 10);
  const auto too_long = damaged_clip(*dir_, "g1050.ts", 64, 48, 1100, 1050, 10);
  const auto nothing = damaged_clip(*dir_, "g2000.ts", 64, 48, 600, 2000, 10);

  auto recovered = run_detection(tolerant(recovers));
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ(recovered->keyframe_flags.size(), 200u);
  EXPECT_GT(recovered->skipped_packets, 800u);
  for (const auto& input : {too_long, nothing}) {
    SCOPED_TRACE(input.filename().string());
    auto failed = run_detection(tolerant(input));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "failed to send packet to decoder");
    EXPECT_EQ(failed.error().category, ErrorCategory::Decode);
  }
}

}  // namespace
}  // namespace tarnvel
