#pragma once

#include "cli/tool_error.h"

namespace tarnvel::cli {

// The tool's exit statuses. A failed run exits with 10 plus the code of its error category (the
// category's row in kErrorCategories, which also holds its prefix and json name), so scripts
// can tell a bad --hwdec (10) from a missing file (11) or a broken stream (12).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCategoryBase = 10;

inline constexpr int exit_code_for(ErrorCategory category) {
  return kExitCategoryBase + static_cast<int>(category);
}

}  // namespace tarnvel::cli
