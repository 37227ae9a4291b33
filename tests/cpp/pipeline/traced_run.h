#pragma once

// A whole run with the trace switched on in its settings, as the command-line tool's --trace
// makes one, and the trace lines it wrote to standard error.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "tarnvel/detection.h"

namespace tarnvel::testing {

struct TracedRun {
  std::expected<DetectionResult, DetectError> result;
  std::vector<std::string> lines;  // each with its newline
};

inline TracedRun run_with_trace(DetectionSettings settings) {
  settings.trace = true;
  ::testing::internal::CaptureStderr();
  TracedRun run{run_detection(settings), {}};
  const std::string written = ::testing::internal::GetCapturedStderr();
  for (std::size_t start = 0; start < written.size();) {
    const std::size_t end = written.find('\n', start);
    const std::size_t next = end == std::string::npos ? written.size() : end + 1;
    run.lines.push_back(written.substr(start, next - start));
    start = next;
  }
  return run;
}

}  // namespace tarnvel::testing
