#pragma once

#include <expected>
#include <string>
#include <utility>

#include "tarnvel/detect_error.h"

namespace tarnvel::cli {

// The tool's own failures (writing its outputs) reach the user exactly as a run's do: one
// message, whose category follows from its text.
inline DetectError tool_error(std::string message) {
  DetectError error;
  error.category = classify_error(message);
  error.message = std::move(message);
  return error;
}

using ToolStatus = std::expected<void, DetectError>;

}  // namespace tarnvel::cli
