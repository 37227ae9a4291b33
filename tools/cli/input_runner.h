#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/output_guard.h"
#include "cli/output_targets.h"
#include "cli/progress_line.h"
#include "cli/tool_error.h"

namespace tarnvel::cli {

struct InputOutcome {
  std::string stdout_text;           // output meant for standard output; empty otherwise
  std::optional<DetectError> error;  // set when the run or the writing of its file failed
  // Set instead when the run read, or its output would have replaced, a file that is both an
  // input and an output of this invocation.
  std::optional<UsageError> usage;
};

// Runs one detection per input, up to options.jobs at a time (one with --trace), writes file
// outputs as soon as each input is done and reports each failure on standard error at once.
// Every file is written through `guard`, which the runs tell what they open.
// Outcomes come back in input order; standard output is left to the caller. A joined file is
// written once every input has succeeded, and left alone otherwise; when its writing fails,
// one more outcome after the inputs' says why.
std::vector<InputOutcome> run_inputs(const CliOptions& options, const OutputPlan& plan,
                                     OutputGuard& guard, ProgressLine& progress);

}  // namespace tarnvel::cli
