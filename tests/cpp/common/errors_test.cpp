/*
 * Checks how error messages are sorted into categories and how an Error chain becomes a
 * DetectError. The classification tests feed tables of messages through expect_categories to pin
 * the phrases, the precedence between groups and the case folding. The other tests cover
 * to_detect_error, the display prefixes and the walk along causes. Since the category comes from
 * the wording, rewording a message can move it to another category.
 */
#include "common/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnvel {
namespace {

struct Classified {
  std::string message;
  ErrorCategory category;
};

// EXPECT lets the whole table run after a mismatch, and the quoted message tells which row failed,
// even when it is empty.
void expect_categories(std::initializer_list<Classified> cases) {
  for (const Classified& c : cases) {
    EXPECT_EQ(classify_error(c.message), c.category) << '"' << c.message << '"';
  }
}

// Each row but the last two is a phrase alone, which shows that it needs no surrounding words. The
// last two match nothing and fall through to Internal, the empty message included.
TEST(ClassifyError, EveryPhraseSelectsItsGroup) {
  expect_categories({
      {"unknown --hwdec", ErrorCategory::Configuration},
      {"invalid --hwdec", ErrorCategory::Configuration},
      {"failed to open input", ErrorCategory::InputOutput},
      {"failed to create output file", ErrorCategory::InputOutput},
      {"failed to flush output", ErrorCategory::InputOutput},
      {"hardware decoding", ErrorCategory::Unsupported},
      {"no video stream found", ErrorCategory::Unsupported},
      {"unsupported", ErrorCategory::Unsupported},
      {"ffmpeg", ErrorCategory::Decode},
      {"decoder", ErrorCategory::Decode},
      {"frame", ErrorCategory::Decode},
      {"luma", ErrorCategory::Decode},
      {"scaler", ErrorCategory::Decode},
      {"video", ErrorCategory::Decode},
      {"something else entirely", ErrorCategory::Internal},
      {"", ErrorCategory::Internal},
  });
}

// Each message matches two groups, and the order tested is Configuration, InputOutput,
// Unsupported, Decode. Position in the text does not count: the first row is Configuration because
// of its file path, although the InputOutput phrase comes earlier.
TEST(ClassifyError, EarlierGroupsWinOverLaterOnes) {
  expect_categories({
      {"failed to open input: /clips/unknown --hwdec/a.mp4", ErrorCategory::Configuration},
      {"failed to open input: /clips/frame.mp4", ErrorCategory::InputOutput},
      {"unsupported frame", ErrorCategory::Unsupported},
      {"failed to flush output: hardware decoding", ErrorCategory::InputOutput},
      {"invalid --hwdec after failed to create output file", ErrorCategory::Configuration},
  });
}

// Folding beyond ASCII would turn the Kelvin sign row into "unknown --hwdec" and so into
// Configuration. The last row shows that a non-ASCII letter elsewhere does not hinder a match.
TEST(ClassifyError, LowersAsciiLettersOnly) {
  expect_categories({
      {"FAILED TO OPEN INPUT: /Clips/A.MP4", ErrorCategory::InputOutput},
      {"Failed To Open Input: /tmp/UnKnOwN --HwDeC/x", ErrorCategory::Configuration},
      {"No Video Stream Found", ErrorCategory::Unsupported},
      // U+212A KELVIN SIGN lowers to 'k' in Unicode, but it is no ASCII letter.
      {"UN\u212ANOWN --HWDEC", ErrorCategory::Internal},
      // U+0130 and U+00C9 stay as they are, so neither word is found.
      {"V\u0130DEO FRAM\u00C9", ErrorCategory::Internal},
      {"caf\u00E9 decoder", ErrorCategory::Decode},
  });
}

// These are whole messages, some with details appended. The one about software frames is Decode
// although it names --hwdec, because the option counts as Configuration only after "unknown" or
// "invalid".
TEST(ClassifyError, EveryMessageOfThePipelineLandsInItsCategory) {
  expect_categories({
      {"invalid --hwdec value", ErrorCategory::Configuration},
      {"unknown --hwdec: cuda2", ErrorCategory::Configuration},
      {"unknown --hwdec: ", ErrorCategory::Configuration},
      {"failed to open input: /data/clip.mkv", ErrorCategory::InputOutput},
      {"failed to enable hardware decoding (--hwdec vaapi)", ErrorCategory::Unsupported},
      {"no video stream found", ErrorCategory::Unsupported},
      {"failed to create decoder context", ErrorCategory::Decode},
      {"failed to find video decoder", ErrorCategory::Decode},
      {"failed to open video decoder", ErrorCategory::Decode},
      {"failed to send packet to decoder", ErrorCategory::Decode},
      {"failed to signal EOF to decoder", ErrorCategory::Decode},
      {"failed to read video packets from input", ErrorCategory::Decode},
      {"failed to receive frame", ErrorCategory::Decode},
      {"failed to transfer hardware frame", ErrorCategory::Decode},
      {"--hwdec set but decoder produced software frames", ErrorCategory::Decode},
      {"scaler unexpectedly missing", ErrorCategory::Decode},
      {"failed to recreate scaler after input change (RGB24 640x480)", ErrorCategory::Decode},
      {"failed to scale frame to GRAY8", ErrorCategory::Decode},
      {"failed to scale frame to GRAY8 after recreation", ErrorCategory::Decode},
      {"failed to copy luma plane", ErrorCategory::Decode},
  });
}

// The inner messages would classify as InputOutput and Unsupported on their own, so a Decode
// result shows that the causes are ignored. Capitals survive in the message although
// classification ignores case.
TEST(DetectError, KeepsOnlyTheOutermostMessageWithItsCase) {
  Error chain = Error::wrapping(
      "Failed To Send Packet To Decoder",
      Error::wrapping("failed to open input: x", Error::with_code("no video stream found", -5)));
  const DetectError error = to_detect_error(std::move(chain));
  EXPECT_EQ(error.message, "Failed To Send Packet To Decoder");
  EXPECT_EQ(error.category, ErrorCategory::Decode);
  EXPECT_EQ(error.display_text(), "decode error: Failed To Send Packet To Decoder");
}

// The numeric values are pinned as well, so reordering the enumerators fails here.
TEST(DetectError, DisplayTextStartsWithTheCategoryPrefix) {
  const struct {
    ErrorCategory category;
    int code;
    std::string prefix;
  } cases[] = {
      {ErrorCategory::Configuration, 0, "configuration error: "},
      {ErrorCategory::InputOutput, 1, "input/output error: "},
      {ErrorCategory::Decode, 2, "decode error: "},
      {ErrorCategory::Unsupported, 3, "unsupported operation: "},
      {ErrorCategory::Internal, 4, "internal error: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.category), c.code);
    EXPECT_EQ(category_prefix(c.category), c.prefix);
    EXPECT_EQ((DetectError{c.category, "m"}.display_text()), c.prefix + "m");
  }
}

// A code stays with the link it was given to: the outermost error reports none although the
// innermost has -22. The ASSERTs stop the test before a null cause is dereferenced.
TEST(Error, CarriesItsCauseChainOutermostFirst) {
  const Error error =
      Error::wrapping("outer", Error::wrapping("middle", Error::with_code("inner", -22)));
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_FALSE(error.cause_code());
  EXPECT_EQ(error.cause()->message(), "middle");
  ASSERT_NE(error.cause()->cause(), nullptr);
  EXPECT_EQ(error.cause()->cause()->message(), "inner");
  EXPECT_EQ(error.cause()->cause()->cause_code(), -22);
  EXPECT_EQ(error.cause()->cause()->cause(), nullptr);
  EXPECT_EQ(Error("alone").cause(), nullptr);
  EXPECT_FALSE(Error("alone").cause_code());
}

}  // namespace
}  // namespace tarnvel
