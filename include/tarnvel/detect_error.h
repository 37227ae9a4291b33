#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvel {

enum class ErrorCategory : int {
  Configuration = 0,
  InputOutput = 1,
  Decode = 2,
  Unsupported = 3,
  Internal = 4,
};

struct ErrorCategoryEntry {
  ErrorCategory category;
  std::string_view prefix;  // starts the text callers see, before the message
  std::string_view name;    // the category in machine-readable outputs (the tool's json)
};

// Every category, one row each; a category's code is its row.
inline constexpr std::array<ErrorCategoryEntry, 5> kErrorCategories{{
    {ErrorCategory::Configuration, "configuration error: ", "configuration"},
    {ErrorCategory::InputOutput, "input/output error: ", "input_output"},
    {ErrorCategory::Decode, "decode error: ", "decode"},
    {ErrorCategory::Unsupported, "unsupported operation: ", "unsupported"},
    {ErrorCategory::Internal, "internal error: ", "internal"},
}};

constexpr const ErrorCategoryEntry& error_category_entry(ErrorCategory category) {
  return kErrorCategories[static_cast<std::size_t>(category)];
}

constexpr std::string_view category_prefix(ErrorCategory category) {
  return error_category_entry(category).prefix;
}

// The category of a final message, found by scanning it (ASCII-lowered) for fixed phrases.
ErrorCategory classify_error(std::string_view message);

// What a failed run reports: the outermost message and its category.
struct DetectError {
  ErrorCategory category = ErrorCategory::Internal;
  std::string message;
  // The media library's description of the error code behind the message, when there is one
  // ("No such file or directory"). Never part of `message` and never classified; the
  // command-line tool shows it, the module does not.
  std::string reason{};
  // The run's interruption hook asked it to stop. The message is then "interrupted", and the
  // caller reports the interruption in its own way rather than as a failure of the input.
  bool interrupted = false;

  // Prefix of the category immediately followed by the message: the text callers see.
  std::string display_text() const;
};

// The DetectError of a final message, its category found by classify_error: for failures
// reported outside a run (writing an output) exactly as a run reports its own.
DetectError detect_error_for(std::string message);

}  // namespace tarnvel
