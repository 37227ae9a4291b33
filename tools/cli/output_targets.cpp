#include "cli/output_targets.h"

#include <algorithm>
#include <map>
#include <set>

#include "cli/output_guard.h"
#include "cli/system.h"
#include "output_formats/output_formats.h"

namespace tarnvel::cli {

namespace {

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

namespace {

// Where `target` will be as the file system knows it: the deepest folder on its way that
// exists, by identity (so a symlinked or otherwise respelt folder is the folder it names), and
// the names below that folder. The files themselves need not exist yet.
std::string location_key(const std::filesystem::path& target) {
  std::filesystem::path folder = std::filesystem::absolute(target).lexically_normal();
  std::filesystem::path below = folder.filename();
  folder = folder.parent_path();
  std::optional<FileIdentity> identity = identity_of(folder);
  while (!identity && folder.has_relative_path()) {
    below = folder.filename() / below;
    folder = folder.parent_path();
    identity = identity_of(folder);
  }
  std::string key = identity ? std::to_string(identity->device) + ':' +
                                   std::to_string(identity->inode_high) + ':' +
                                   std::to_string(identity->inode)
                             : utf8_of(folder);
  key += '/';
  key += utf8_of(below.lexically_normal());
  return key;
}

// One file per input in --output-dir, named after the input.
std::expected<void, std::string> name_directory_targets(const CliOptions& options,
                                                        OutputTargets& targets) {
  const std::vector<std::filesystem::path> directories = target_directories(options);
  std::map<std::string, std::size_t> owner_of_target;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    const std::filesystem::path target =
        directories[i] / path_from_utf8(output_file_name(options.inputs[i], options.format));
    // Silently letting the second input replace the first one's file would lose a result.
    const auto [owner, inserted] = owner_of_target.try_emplace(location_key(target), i);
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
