#pragma once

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

// "configuration error: ", "input/output error: ", ...
std::string_view category_prefix(ErrorCategory category);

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

}  // namespace tarnvel
