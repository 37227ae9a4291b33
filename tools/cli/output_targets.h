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

// The error is a usage problem ("'x' is both an input and an output") when `target` is one of
// `input_files` (files_named_by of the inputs), compared as files.
std::expected<void, std::string> check_not_an_input(
    const std::filesystem::path& target, const std::vector<std::filesystem::path>& input_files);

// The error is a usage problem: two inputs whose --output-dir files would have the same name.
std::expected<OutputTargets, std::string> plan_output_targets(const CliOptions& options);

}  // namespace tarnvel::cli
