#include "cli/output_targets.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "cli/input_files.h"
#include "cli/opened_files.h"
#include "cli/system.h"
#include "output_formats/output_formats.h"

namespace tarnvel::cli {

namespace {

// Every file the inputs name, each name looked up once: a thousand inputs with a thousand
// outputs cost two thousand lookups, not a million.
FileIdentitySet files_of_inputs(const std::vector<std::string>& inputs) {
  std::unordered_set<std::string> names;
  FileIdentitySet files;
  for (const std::string& input : inputs) {
    // What standard input reads, when that is a file: asked of the descriptor itself, since
    // Windows has no name for it.
    if (is_standard_input(input)) {
      if (const auto file = identify_descriptor(kStandardInput)) files.insert(*file);
      continue;
    }
    for (const std::filesystem::path& named : files_named_by(input)) {
      if (!names.insert(utf8_of(named)).second) continue;
      if (const auto file = identity_of(named)) files.insert(*file);
    }
  }
  return files;
}

// The folder of `input` as written, made absolute and normalised by its spelling alone: a
// symlink to a folder is a folder of the archive like any other.
std::filesystem::path absolute_folder(const std::string& input) {
  return std::filesystem::absolute(path_from_utf8(input)).lexically_normal().parent_path();
}

// The deepest folder that holds every one of `folders`.
std::filesystem::path common_parent(const std::vector<std::filesystem::path>& folders) {
  std::filesystem::path common = folders.front();
  for (const std::filesystem::path& folder : folders) {
    std::filesystem::path shared;
    const auto end = std::mismatch(common.begin(), common.end(), folder.begin(), folder.end()).first;
    for (auto part = common.begin(); part != end; ++part) shared /= *part;
    common = shared;
  }
  return common;
}

// Where each input's file goes inside --output-dir: the folder itself, or with --keep-folders
// the input's folder relative to the common parent of all the inputs' folders.
std::vector<std::filesystem::path> target_directories(const CliOptions& options) {
  const std::filesystem::path directory = path_from_utf8(*options.output_dir);
  std::vector<std::filesystem::path> directories(options.inputs.size(), directory);
  if (!options.keep_folders) return directories;
  std::vector<std::filesystem::path> folders;
  for (const std::string& input : options.inputs) folders.push_back(absolute_folder(input));
  const std::filesystem::path common = common_parent(folders);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::filesystem::path relative = folders[i].lexically_relative(common);
    if (relative != ".") directories[i] /= relative;
  }
  return directories;
}

}  // namespace

std::expected<void, std::string> check_not_an_input(
    const std::filesystem::path& target, const std::vector<std::filesystem::path>& input_files) {
  const auto file = identity_of(target);
  if (!file) return {};
  for (const std::filesystem::path& input : input_files) {
    if (identity_of(input) == file) return std::unexpected(both_input_and_output(target));
  }
  return {};
}

namespace {

// One file per input in --output-dir, named after the input.
std::expected<void, std::string> name_directory_targets(const CliOptions& options,
                                                        OutputTargets& targets) {
  const std::vector<std::filesystem::path> directories = target_directories(options);
  std::map<std::filesystem::path, std::size_t> owner_of_target;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    const std::filesystem::path target =
        directories[i] / path_from_utf8(output_file_name(options.inputs[i], options.format));
    // Silently letting the second input replace the first one's file would lose a result; the
    // files do not exist yet, so their names are compared as the file system compares them.
    const auto [owner, inserted] = owner_of_target.try_emplace(name_for_comparison(target), i);
    if (!inserted) {
      return std::unexpected("inputs '" + options.inputs[owner->second] + "' and '" +
                             options.inputs[i] + "' would both write '" + utf8_of(target) +
                             "'");
    }
    targets[i] = target;
  }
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
      targets.front() = file;
    }
  } else if (options.output_dir) {
    if (auto named = name_directory_targets(options, targets); !named) {
      return std::unexpected(named.error());
    }
  }
  // Replacing an input with its own cut list would destroy the video. Compared as files (device
  // and inode, through symlinks and hard links), since one file has many spellings. The runs
  // check again what they really open (OpenedFiles).
  const FileIdentitySet input_files = files_of_inputs(options.inputs);
  for (const std::filesystem::path& file : planned_files(plan)) {
    const auto identity = identity_of(file);
    if (identity && input_files.contains(*identity)) {
      return std::unexpected(both_input_and_output(file));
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
    if (target && target->has_parent_path()) folders.insert(target->parent_path());
  }
  return {folders.begin(), folders.end()};
}

}  // namespace tarnvel::cli
