// Whole detection runs on real media made by the ffmpeg command-line tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/decode_and_judge.h"
#include "pipeline/traced_run.h"
#include "support/media.h"
#include "tarnvel/detection.h"

namespace tarnvel {
namespace {

using testing::ClipRecipe;
using testing::Shot;
using testing::TempDir;

// Makes short clips with the ffmpeg tool, runs whole detections over them and checks frame counts,
// picture sizes and bytes, progress, trace lines and errors. Most tests go through run_detection
// and look at its result. Those that need the last analysis picture call judge instead, which
// drives decode_and_judge with a detector state of its own and reads that state afterwards. The
// clips share one temporary directory for the whole suite, so each needs a file name that no other
// test uses.
DetectionSettings settings_for(const std::filesystem::path& input, bool native_res = false,
                               std::optional<std::string> hwdec = std::nullopt) {
  return make_detection_settings(input.string(), std::move(hwdec), native_res);
}

// What the decoding half of a run leaves behind: the outputs and the last analysis picture.
struct JudgedRun {
  DetectorOutputs outputs;
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  std::vector<std::uint8_t> last_picture;
};

// The detector state is created here and outlives the decoding, so its previous picture is the
// last one judged and can be copied out. A failure is recorded with EXPECT because the ASSERT
// macros cannot return from a function with a result; the caller then still gets whatever was
// filled in.
JudgedRun judge(const DetectionSettings& settings) {
  DetectorState state(settings.detector);
  JudgedRun run;
  RunInterrupt never;
  JudgedFrames judged;
  Status decoded = decode_and_judge(settings, {}, never, state, judged);
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message());
  run.outputs = std::move(judged.outputs);
  run.last_width = state.previous.width;
  run.last_height = state.previous.height;
  run.last_picture = state.previous.bytes;
  return run;
}

// An ASSERT that fails here leaves only this helper, and the calling test goes on. The first frame
// must be a keyframe and the first cut must be 0.
void expect_well_formed(const DetectionResult& result, std::uint64_t frames) {
  ASSERT_EQ(result.keyframe_flags.size(), frames);
  // front() on an empty list is undefined, so the flag is read only when there are frames.
  if (frames > 0) {
    EXPECT_TRUE(result.keyframe_flags.front());
  }
  ASSERT_FALSE(result.cut_frames.empty());
  EXPECT_EQ(result.cut_frames.front(), 0u);
  EXPECT_TRUE(std::is_sorted(result.cut_frames.begin(), result.cut_frames.end()));
  // The bound is at least 1, so that the cut at 0 still passes when there are no frames.
  EXPECT_LT(result.cut_frames.back(), std::max<std::uint64_t>(frames, 1));
}

// The directory lives from before the first test to after the last, and deleting it is left to the
// suite teardown.
class DetectionRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() { delete dir_; }

  static std::filesystem::path make(const std::string& name, const ClipRecipe& recipe) {
    return testing::make_video(*dir_ / name, recipe);
  }

  static TempDir* dir_;
};

TempDir* DetectionRun::dir_ = nullptr;

TEST_F(DetectionRun, CountsEveryDecodedFrameAcrossCodecsAndFormats) {
  struct Case {
    const char* name;
    std::string file;
    std::string codec;
    std::string pixel_format;
    std::vector<std::string> codec_args;
    bool audio = false;
  };
  const Case cases[] = {
      // B-frames and frame threads hold frames back until the flush.
      {"h264 with b-frames",
       "bframes.mp4",
       "libx264",
       "yuv420p",
       {"-bf", "3", "-x264-params", "b-adapt=0"}},
      {"rgb24 through the scaler", "rgb.mkv", "png", "rgb24", {}},
      {"10-bit yuv through the scaler", "ten_bit.mkv", "libx264", "yuv420p10le", {}},
      {"full-range jpeg", "mjpeg.avi", "mjpeg", "yuvj420p", {}},
      {"audio beside video", "with_audio.mp4", "libx264", "yuv420p", {}, true},
  };
  // Each clip has 14 + 9 + 11 = 34 frames. They are counted independently of the detection first,
  // so a clip that came out wrong fails at that count and is not blamed on the run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 14}, {"mandelbrot", 9}, {"smptebars", 11}};
    recipe.codec = c.codec;
    recipe.pixel_format = c.pixel_format;
    recipe.codec_args = c.codec_args;
    recipe.audio = c.audio;
    const auto path = make(c.file, recipe);
    const std::uint64_t decoded = testing::decoded_frame_count(path);
    ASSERT_EQ(decoded, 34u);

    auto result = run_detection(settings_for(path));
    ASSERT_TRUE(result) << result.error().message;
    expect_well_formed(*result, decoded);
  }
}

TEST_F(DetectionRun, ReducesToTheAnalysisSizeUnlessNativeResolutionIsAsked) {
  struct Case {
    int width, height;
    bool native_res;
    std::uint32_t expected_width, expected_height;
  };
  // The reduced sizes keep the shape of the picture: 1920x1080 divided by 12 is 160x90, and the
  // upright 1080x1920 divided by 20 is 54x96. With native resolution the decoded size must come
  // through unchanged, even when it is close to the analysis size, as 170x96 is.
  const Case cases[] = {
      {1920, 1080, false, 160, 90},
      {1080, 1920, false, 54, 96},
      {1920, 1080, true, 1920, 1080},
      {170, 96, true, 170, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 2}};
    recipe.width = c.width;
    recipe.height = c.height;
    const auto path =
        make("size_" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".mp4", recipe);
    const JudgedRun run = judge(settings_for(path, c.native_res));
    EXPECT_EQ(run.outputs.keyframe_flags.size(), 2u);
    EXPECT_EQ(run.last_width, c.expected_width);
    EXPECT_EQ(run.last_height, c.expected_height);
    // The picture holds one byte per pixel with no padding between rows, so 160x90 must be exactly
    // 14400 bytes.
    EXPECT_EQ(run.last_picture.size(), std::size_t{c.expected_width} * c.expected_height);
  }
}

// The packed luma of a frame whose decoded rows are padded (an odd width), and of a converted
// format, must be the picture ffmpeg itself extracts. libswscale's RGB to gray conversion
// differs between FFmpeg versions, so the extraction is made by the ffmpeg of the libraries the
// core links.
TEST_F(DetectionRun, NativePicturesAreTheDecodedLumaPacked) {
  struct Case {
    std::string file;
    std::string codec;
    std::string pixel_format;
    std::string extraction;  // how ffmpeg gets the same luma
  };
  const Case cases[] = {
      {"padded.mp4", "libx264", "yuv420p", "-vf extractplanes=y"},
      {"padded_rgb.mkv", "png", "rgb24", "-sws_flags fast_bilinear -pix_fmt gray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 1}};
    recipe.width = 170;
    recipe.height = 70;
    recipe.codec = c.codec;
    recipe.pixel_format = c.pixel_format;
    const auto path = make(c.file, recipe);
    const auto raw = *dir_ / (c.file + ".gray");
    testing::run_command(std::string(TARNVEL_LINKED_FFMPEG) +
                         " -hide_banner -loglevel error -nostdin -y -i " +
                         testing::shell_quote(path.string()) + " " + c.extraction +
                         " -f rawvideo " + testing::shell_quote(raw.string()));
    std::ifstream file(raw, std::ios::binary);
    const std::vector<std::uint8_t> expected(std::istreambuf_iterator<char>(file), {});

    // The clip has a single frame, so the last picture the detector kept is the same one ffmpeg
    // extracted, 170 * 70 = 11900 bytes.
    const JudgedRun run = judge(settings_for(path, true));
    ASSERT_EQ(run.outputs.keyframe_flags, std::vector<bool>{true});
    // A record comes from comparing a frame with the one before it, and a lone frame has none.
    EXPECT_TRUE(run.outputs.records.empty());
    EXPECT_EQ(run.last_picture, expected);
  }
}

TEST_F(DetectionRun, ASizeChangeMidStreamIsAResetFrame) {
  ClipRecipe big;
  big.shots = {{"testsrc2", 10}};
  big.width = 320;
  big.height = 240;
  // Copying the recipe keeps the source, the length and the codec equal, so the size is all that
  // changes at the join.
  ClipRecipe small = big;
  small.width = 160;
  small.height = 96;
  const auto path = testing::concatenate_files(*dir_ / "size_change.ts",
                                               {make("big.ts", big), make("small.ts", small)});
  ASSERT_EQ(testing::decoded_frame_count(path), 20u);

  auto [result, lines] = testing::run_with_trace(settings_for(path));
  ASSERT_TRUE(result) << result.error().message;
  expect_well_formed(*result, 20);
  // The first clip supplies frames 0 to 9, so frame 10 is the first of the new size.
  EXPECT_TRUE(result->keyframe_flags[10]);
  ASSERT_EQ(lines.size(), 19u);  // every frame after the first
  // Frame 0 has no line, so line i belongs to frame i + 1 and lines[9] is frame 10. Searching
  // backwards from position 0 can match only at the start, which makes this a prefix test. The
  // newline in the pattern ends the first row, so its last field, the decision, must be exactly 1.
  EXPECT_EQ(lines[9].rfind("10,inf,inf,1.000000,1.000000,1.000000,0,0,0,1\n", 0), 0u) << lines[9];
}

TEST_F(DetectionRun, AOneFrameVideoIsOneKeyframe) {
  ClipRecipe recipe;
  recipe.shots = {{"smptebars", 1}};
  auto result = run_detection(settings_for(make("one.mp4", recipe)));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->keyframe_flags, std::vector<bool>{true});
  // The start of the video counts as a cut, so even a single frame gives one entry.
  EXPECT_EQ(result->cut_frames, std::vector<std::uint64_t>{0});
}

TEST_F(DetectionRun, ReportsProgressAfterEveryFrame) {
  ClipRecipe recipe;
  recipe.shots = {{"testsrc2", 12}};
  const auto path = make("progress.mp4", recipe);
  std::vector<ProgressReport> reports;
  RunHooks hooks;
  hooks.progress = [&](const ProgressReport& report) { reports.push_back(report); };
  ASSERT_TRUE(run_detection(settings_for(path), hooks));
  ASSERT_EQ(reports.size(), 12u);
  // Frame i is reported once it is done, so the first report says 1 and the last 12. The fraction
  // is optional and must be present before it is read; it may stay level between reports but never
  // fall, and it ends at 1.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].frames_done, i + 1);
    ASSERT_TRUE(reports[i].fraction);
    if (i > 0) {
      EXPECT_GE(*reports[i].fraction, *reports[i - 1].fraction);
    }
  }
  EXPECT_DOUBLE_EQ(*reports.back().fraction, 1.0);
}

TEST_F(DetectionRun, TracesEveryComparedFrame) {
  ClipRecipe recipe;
  recipe.shots = {{"testsrc2", 8}, {"color=c=red", 8}};
  auto [result, lines] = testing::run_with_trace(settings_for(make("traced.mp4", recipe)));
  ASSERT_TRUE(result) << result.error().message;
  // 8 + 8 frames give 15 comparisons, since the first frame has nothing before it.
  ASSERT_EQ(lines.size(), 15u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(std::to_string(i + 1) + ",", 0), 0u) << lines[i];
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 9) << lines[i];
    // Each line ends in a newline, so the decision is the character just before it. It must agree
    // with the flag of frame i + 1, the frame the line describes.
    const char decision = lines[i][lines[i].size() - 2];
    EXPECT_EQ(decision == '1', static_cast<bool>(result->keyframe_flags[i + 1])) << lines[i];
  }
}

TEST_F(DetectionRun, FailsWithTheMessageAndCategoryOfTheFirstFailure) {
  const std::string missing = (dir_->path() / "Missing Clip.MP4").string();
  ClipRecipe recipe;
  recipe.shots = {{"testsrc2", 2}};
  const auto video = make("for_hwdec.mp4", recipe);
  const auto audio = testing::make_audio_only(*dir_ / "audio.m4a");
  struct Case {
    const char* name;
    DetectionSettings settings;
    std::string message;
    ErrorCategory category;
  };
  // An unknown device name is a configuration error, while a known one that cannot be enabled is
  // unsupported; the vaapi case therefore expects that device to fail on the machine running the
  // test. The last case has two faults, an empty device name and a missing file, and pins their
  // order: the failure to open the input is the one reported.
  const Case cases[] = {
      {"missing file", settings_for(missing), "failed to open input: " + missing,
       ErrorCategory::InputOutput},
      {"audio only", settings_for(audio), "no video stream found", ErrorCategory::Unsupported},
      {"unknown hwdec", settings_for(video, false, "nosuchdevice"), "unknown --hwdec: nosuchdevice",
       ErrorCategory::Configuration},
      {"unavailable device", settings_for(video, false, "vaapi"),
       "failed to enable hardware decoding (--hwdec vaapi)", ErrorCategory::Unsupported},
      {"bad hwdec, missing file", settings_for(missing, false, ""),
       "failed to open input: " + missing, ErrorCategory::InputOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_detection(c.settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().category, c.category);
  }
}

TEST_F(DetectionRun, APacketTheDecoderRefusesEndsTheRunWithoutAResult) {
  ClipRecipe recipe;
  recipe.shots = {{"testsrc2", 6}};
  recipe.codec = "rawvideo";
  const auto whole = make("raw.nut", recipe);
  // Cutting the file inside the last frame leaves a packet too short for a raw picture.
  const auto size = std::filesystem::file_size(whole);
  // The cut is made on a copy, which leaves the muxed file as it was.
  const auto cut = *dir_ / "raw_cut.nut";
  std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, size - 1000);

  auto result = run_detection(settings_for(cut));
  // The packets before the cut one are whole, yet the frames decoded from them are not handed back
  // as a partial result.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed to send packet to decoder");
  EXPECT_EQ(result.error().category, ErrorCategory::Decode);
}

}  // namespace
}  // namespace tarnvel
