/*
 * Sorts error messages into categories by the phrases they contain, and pairs each message with
 * its category in a DetectError. An Error comes in through to_detect_error, which hands its
 * outermost message to detect_error_for. The wording alone decides the category, so rewording a
 * message can move it to another one.
 */
#include "common/errors.h"

#include <algorithm>
#include <array>
#include <ranges>
#include <utility>

namespace tarnvel {

namespace {

struct PhraseGroup {
  ErrorCategory category;
  std::array<std::string_view, 6> phrases;  // unused slots are empty
};

// Scanned in this order; the first group with a hit decides.
constexpr std::array<PhraseGroup, 4> kPhraseGroups{{
    {ErrorCategory::Configuration, {"unknown --hwdec", "invalid --hwdec"}},
    {ErrorCategory::InputOutput,
     {"failed to open input", "failed to create output file", "failed to flush output"}},
    {ErrorCategory::Unsupported, {"hardware decoding", "no video stream found", "unsupported"}},
    {ErrorCategory::Decode, {"ffmpeg", "decoder", "frame", "luma", "scaler", "video"}},
}};

// A row's index is its category's code: error_category_entry relies on it.
constexpr bool row_is_its_category(std::size_t row) {
  return static_cast<std::size_t>(kErrorCategories[row].category) == row;
}
static_assert(std::ranges::all_of(std::views::iota(0uz, kErrorCategories.size()),
                                  row_is_its_category));

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

// "Failed to open input video" holds phrases of two groups, and is InputOutput because that group
// is scanned before Decode. A message without a known phrase, an empty one included, is Internal.
ErrorCategory classify_error(std::string_view message) {
  const std::string lowered = ascii_lowered(message);
  for (const PhraseGroup& group : kPhraseGroups) {
    for (std::string_view phrase : group.phrases) {
      // An empty phrase is found in every string: without the check, the first group's unused
      // slots would claim every message.
      if (!phrase.empty() && lowered.find(phrase) != std::string::npos) return group.category;
    }
  }
  return ErrorCategory::Internal;
}

std::string DetectError::display_text() const {
  std::string text(category_prefix(category));
  text += message;
  return text;
}

DetectError detect_error_for(std::string message) {
  DetectError result;
  // Must come before the move below, which takes the text away.
  result.category = classify_error(message);
  result.message = std::move(message);
  return result;
}

DetectError to_detect_error(Error error) {
  return detect_error_for(error.message());
}

}  // namespace tarnvel
