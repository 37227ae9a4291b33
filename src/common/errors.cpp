#include "common/errors.h"

#include <array>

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

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

std::string_view category_prefix(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Configuration:
      return "configuration error: ";
    case ErrorCategory::InputOutput:
      return "input/output error: ";
    case ErrorCategory::Decode:
      return "decode error: ";
    case ErrorCategory::Unsupported:
      return "unsupported operation: ";
    case ErrorCategory::Internal:
      break;
  }
  return "internal error: ";
}

ErrorCategory classify_error(std::string_view message) {
  const std::string lowered = ascii_lowered(message);
  for (const PhraseGroup& group : kPhraseGroups) {
    for (std::string_view phrase : group.phrases) {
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

DetectError to_detect_error(Error error) {
  DetectError result;
  result.category = classify_error(error.message());
  result.message = error.message();
  return result;
}

}  // namespace tarnvel
