/*
 * Works out where output goes from the options alone. A plan starts with one empty target per
 * input, which stands for standard output, and then -o or, failing that, --output-dir fills it in.
 * The remaining functions flatten a finished plan into its files and its folders.
 */
#include "cli/output_targets.h"

#include <set>

#include "cli/system.h"
#include "output_formats/output_dir_files.h"

namespace tarnvel::cli {

namespace {

// One file per input in --output-dir, named after the input.
std::expected<void, std::string> name_directory_targets(const CliOptions& options,
                                                        OutputTargets& targets) {
  auto files = output_dir_files(options.inputs, options.format, *options.output_dir,
                                options.keep_folders);
  if (!files) return std::unexpected(std::move(files.error()));
  // Names are paired with inputs by index, so output_dir_files must give one for each input, in
  // input order.
  for (std::size_t i = 0; i < targets.size(); ++i) targets[i] = path_from_utf8((*files)[i]);
  return {};
}

}  // namespace

std::expected<OutputPlan, std::string> plan_output_targets(const CliOptions& options) {
  OutputPlan plan{.targets = OutputTargets(options.inputs.size()), .joined = std::nullopt};
  OutputTargets& targets = plan.targets;
  // "-o -" is standard output, as for most tools; "./-" names a file.
  if (options.output_file && *options.output_file != "-") {
    const std::filesystem::path file = path_from_utf8(*options.output_file);
    if (options.inputs.size() > 1) {
      plan.joined = file;
    } else {
      // Needs exactly one input here: front() on an empty vector is undefined.
      targets.front() = file;
    }
  } else if (options.output_dir) {
    if (auto named = name_directory_targets(options, targets); !named) {
      return std::unexpected(named.error());
    }
  }
  return plan;
}

std::vector<std::filesystem::path> planned_files(const OutputPlan& plan) {
  std::vector<std::filesystem::path> files;
  for (const auto& target : plan.targets) {
    if (target) files.push_back(*target);
  }
  if (plan.joined) files.push_back(*plan.joined);
  return files;
}

std::vector<std::filesystem::path> target_folders(const OutputPlan& plan) {
  std::set<std::filesystem::path> folders;
  for (const auto& target : plan.targets) {
    // A bare name such as "out.json" has no parent path and adds no folder. The set drops
    // duplicates and yields sorted order, not input order.
    if (target && target->has_parent_path()) folders.insert(target->parent_path());
  }
  return {folders.begin(), folders.end()};
}

}  // namespace tarnvel::cli
