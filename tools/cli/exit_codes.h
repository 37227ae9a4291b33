#pragma once

#include <array>
#include <string_view>

#include "cli/tool_error.h"

namespace tarnvel::cli {

// The tool's exit statuses. A failed run exits with 10 plus the code of its error category (the
// category's row in kErrorCategories, which also holds its prefix and json name), so scripts
// can tell a bad --hwdec (10) from a missing file (11) or a broken stream (12).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCategoryBase = 10;
// A stop by a signal: the shell's convention, 128 plus the signal's number.
inline constexpr int kExitSignalBase = 128;

inline constexpr int exit_code_for(ErrorCategory category) {
  return kExitCategoryBase + static_cast<int>(category);
}

// What --help says of the statuses that are not a category's.
struct ExitStatusEntry {
  int status;
  std::string_view meaning;
};

inline constexpr std::array<ExitStatusEntry, 2> kPlainExitStatuses{{
    {kExitSuccess, "every input succeeded"},
    {kExitUsage, "usage error (bad option or option value, no input, an output that is an input)"},
}};

// What --help adds to each category's name, by category code; empty: nothing.
inline constexpr std::array<std::string_view, kErrorCategories.size()> kCategoryExitDetails{{
    "unknown or invalid --hwdec",
    "input cannot be opened, output cannot be written",
    "",
    "no video stream, hardware decoding not available",
    "",
}};

// The signals that stop the tool, with their numbers as POSIX fixes them: Windows has no
// SIGHUP or SIGQUIT, yet its tool documents and uses the same statuses.
struct StopSignalEntry {
  std::string_view name;
  int number;
};

inline constexpr std::array<StopSignalEntry, 4> kStopSignals{{
    {"SIGINT", 2},
    {"SIGTERM", 15},
    {"SIGHUP", 1},
    {"SIGQUIT", 3},
}};

inline constexpr int exit_code_for_signal(int signal_number) {
  return kExitSignalBase + signal_number;
}

}  // namespace tarnvel::cli
