#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "cli/terminal.h"
#include "tarnvel/detect_error.h"

namespace tarnvel::cli {

// The tool's own failures (writing its outputs) reach the user exactly as a run's do: one
// message, whose category follows from its text.
inline DetectError tool_error(std::string message) {
  return detect_error_for(std::move(message));
}

// A failed allocation anywhere in the tool: "internal error: out of memory", exit 14. The
// message fits a string's own storage, so building it allocates nothing.
inline DetectError out_of_memory_error() {
  return tool_error("out of memory");
}

using ToolStatus = std::expected<void, DetectError>;

// A command line that cannot be carried out as written (exit status 2), found while running.
struct UsageError {
  std::string message;
};

// Writing an output fails either way.
using OutputFailure = std::variant<UsageError, DetectError>;

// What the tool prints for a usage error: two lines, the reason (which quotes arguments, file
// names among them) made printable.
inline std::string usage_text(const std::string& reason) {
  return "tarnvel: " + printable_text(reason) + "\nTry 'tarnvel --help' for more information.";
}

// The text the tool shows for a failure: the display text, and for an input that could not be
// opened the media library's reason in parentheses ("... failed to open input: clip.mkv (No
// such file or directory)"). The reason is added after the category was chosen from the
// message, so nothing in it can change the category or the exit status.
inline std::string error_text(const DetectError& error) {
  std::string text = error.display_text();
  if (!error.reason.empty() && error.message.starts_with("failed to open input: ")) {
    text += " (" + error.reason + ")";
  }
  return text;
}

}  // namespace tarnvel::cli
