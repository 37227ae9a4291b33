/*
 * Pins the exact text that build_pass_text makes from one keyframe flag per frame: two fixed
 * header strings, then a line with "i" or "p" for each frame. Short inputs are compared whole,
 * longer ones by size and number of line feeds.
 */
#include "tarnvel/pass_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnvel {
namespace {

// The format's fixed text, whatever the package version.
const std::string kFirstHeaderLine = "# XviD 2pass stat file (core version tarnvel-rs 0.1.2)\n";
// The second line feed leaves an empty line, so the two header strings hold three line feeds in
// all.
const std::string kSecondHeaderLine = "# Please do not modify this file\n\n";

TEST(PassText, HeaderLinesAreExact) {
  EXPECT_EQ(kFirstHeaderLine.size(), 55u);
  EXPECT_EQ(kSecondHeaderLine.size(), 34u);
  EXPECT_EQ(build_pass_text({}), kFirstHeaderLine + kSecondHeaderLine);
}

struct FlagsCase {
  std::vector<bool> flags;
  std::string frame_lines;
};

class PassTextFrames : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(PassTextFrames, OneLinePerFrameFirstAlwaysKey) {
  EXPECT_EQ(build_pass_text(GetParam().flags),
            kFirstHeaderLine + kSecondHeaderLine + GetParam().frame_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PassTextFrames,
    ::testing::Values(FlagsCase{{true}, "i\n"},
                      // The first frame is written as a keyframe whatever its flag says.
                      FlagsCase{{false}, "i\n"}, FlagsCase{{false, false}, "i\np\n"},
                      FlagsCase{{true, false, false, true}, "i\np\np\ni\n"},
                      FlagsCase{{true, true, true}, "i\ni\ni\n"}));

// 89 is the header, 55 + 34, and each frame adds a letter and a line feed: 999 frames give 89 +
// 1998 = 2087 characters and 1002 line feeds.
TEST(PassText, LengthAndLineFeedsFollowTheFrameCount) {
  for (std::size_t frames : {0u, 1u, 2u, 999u}) {
    std::vector<bool> flags(frames);
    for (std::size_t k = 0; k < frames; ++k) flags[k] = k % 7 == 0;
    const std::string text = build_pass_text(flags);
    EXPECT_EQ(text.size(), 89 + 2 * frames);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), frames + 3);
    EXPECT_EQ(text.find('\r'), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnvel
