// A video whose frames FFmpeg hands over as bottom-up planes (negative line size, top row last
// in memory) is judged exactly as its top-down twin.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/traced_run.h"
#include "support/media.h"
#include "tarnvel/detection.h"

namespace tarnvel {
namespace {

// Builds two raw 8-bit gray AVI files byte by byte from the same pictures, one with its rows
// stored top first and one with them stored last first, and compares detection runs over the two.
// Little-endian writers and RIFF chunk helpers assemble the container around pictures extracted by
// the ffmpeg tool. Both files are then run at the analysis size and at native resolution, and the
// top-down run is the reference that the cuts, keyframe flags and trace lines of the other must
// equal.
void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value));
  out.push_back(static_cast<char>(value >> 8));
}
// The size field counts the body without its pad byte, while the next chunk must start at an even
// offset. The bottom-up format header, for example, is 40 + 9 = 49 bytes: the field says 49 and
// one zero byte follows.
std::string chunk(const std::string& id, const std::string& body) {
  std::string out = id;
  put32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() % 2 != 0) out.push_back('\0');
  return out;
}
// The four-letter type is part of the list's body, so the size field is 4 more than the length of
// the nested chunks.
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
  // The explicit length keeps the NUL, which the constructor taking only the literal would drop.
  if (bottom_up) strf += std::string("BottomUp", 9);  // with its NUL

  std::string movi, index;
  for (const std::string& frame : frames) {
    std::string stored;
    for (int y = 0; y < height; ++y) {
      // With 96 rows, y = 0 takes row 95 and y = 95 takes row 0, so only the storage order differs
      // between the twins.
      const int row = bottom_up ? height - 1 - y : y;
      stored += frame.substr(static_cast<std::size_t>(row) * width, width);
    }
    index += "00db";
    put32(index, 0x10);
    // Offsets count from the list type "movi", hence the 4, and must be taken before this frame is
    // appended. With 160x96 pictures the first is 4 and the second 4 + 8 + 15360 = 15372.
    put32(index, static_cast<std::uint32_t>(4 + movi.size()));
    put32(index, frame_bytes);
    movi += chunk("00db", stored);
  }
  const std::string stream = list("strl", chunk("strh", strh) + chunk("strf", strf));
  const std::string body =
      list("hdrl", chunk("avih", avih) + stream) + list("movi", movi) + chunk("idx1", index);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a run opens it.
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
  // An incomplete picture at the end is dropped, and an empty or missing extraction gives no
  // frames. The count below catches both: 0.48 s at 25 frames a second is 12, plus 12 from the
  // second source.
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
      testing::TracedRun run =
          testing::run_with_trace(make_detection_settings(path.string(), std::nullopt, native_res));
      results[k] = std::move(run.result);
      traces[k] = std::move(run.lines);
      ASSERT_TRUE(results[k]) << path << ": " << results[k].error().message;
    }
    // Without this count, two runs that lost the same frames would still compare equal.
    EXPECT_EQ(results[1]->keyframe_flags.size(), 24u);
    EXPECT_EQ(results[1]->cut_frames, results[0]->cut_frames);
    EXPECT_EQ(results[1]->keyframe_flags, results[0]->keyframe_flags);
    EXPECT_EQ(traces[1], traces[0]);
  }
}

}  // namespace
}  // namespace tarnvel
