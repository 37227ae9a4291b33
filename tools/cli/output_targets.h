#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace tarnvel::cli {

// Where each input's output goes, in input order: a file, or nothing for standard output.
using OutputTargets = std::vector<std::optional<std::filesystem::path>>;

struct OutputPlan {
  OutputTargets targets;
  // -o FILE with several inputs (json only): the inputs' lines, in input order, go to FILE
  // together, as they would go to standard output; `targets` then hold nothing.
  std::optional<std::filesystem::path> joined;
};

// The error is a usage problem: two inputs whose --output-dir files would be one file, however
// their folders are spelt. Whether a file may be written at all is the OutputGuard's question.
std::expected<OutputPlan, std::string> plan_output_targets(const CliOptions& options);

// Every file of the plan, in input order, the joined file last.
std::vector<std::filesystem::path> planned_files(const OutputPlan& plan);

// The folders the plan's files go in, each once: with --keep-folders, those under --output-dir.
std::vector<std::filesystem::path> target_folders(const OutputPlan& plan);

}  // namespace tarnvel::cli
