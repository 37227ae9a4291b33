#include "cli/output_targets.h"

#include <map>
#include <unordered_set>

#include "cli/input_files.h"
#include "cli/opened_files.h"
#include "output_formats/output_formats.h"

namespace tarnvel::cli {

namespace {

// Every file the inputs name, each name looked up once: a thousand inputs with a thousand
// outputs cost two thousand lookups, not a million.
FileIdentitySet files_of_inputs(const std::vector<std::string>& inputs) {
  std::unordered_set<std::string> names;
  FileIdentitySet files;
  for (const std::string& input : inputs) {
    for (const std::filesystem::path& named : files_named_by(input)) {
      if (!names.insert(named.string()).second) continue;
      if (const auto file = identity_of(named)) files.insert(*file);
    }
  }
  return files;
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
  const std::filesystem::path directory(*options.output_dir);
  std::map<std::string, std::size_t> owner_of_name;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    const std::string name = output_file_name(options.inputs[i], options.format);
    // Silently letting the second input replace the first one's file would lose a result.
    const auto [owner, inserted] = owner_of_name.try_emplace(name, i);
    if (!inserted) {
      return std::unexpected("inputs '" + options.inputs[owner->second] + "' and '" +
                             options.inputs[i] + "' would both write '" +
                             (directory / name).string() + "'");
    }
    targets[i] = directory / name;
  }
  return {};
}

}  // namespace

std::expected<OutputTargets, std::string> plan_output_targets(const CliOptions& options) {
  OutputTargets targets(options.inputs.size());
  if (options.output_file) {
    // "-o -" is standard output, as for most tools; "./-" names a file.
    if (*options.output_file != "-") targets.front() = std::filesystem::path(*options.output_file);
  } else if (options.output_dir) {
    if (auto named = name_directory_targets(options, targets); !named) {
      return std::unexpected(named.error());
    }
  }
  // Replacing an input with its own cut list would destroy the video. Compared as files (device
  // and inode, through symlinks and hard links), since one file has many spellings. The runs
  // check again what they really open (OpenedFiles).
  const FileIdentitySet input_files = files_of_inputs(options.inputs);
  for (const auto& target : targets) {
    if (!target) continue;
    const auto file = identity_of(*target);
    if (file && input_files.contains(*file)) return std::unexpected(both_input_and_output(*target));
  }
  return targets;
}

}  // namespace tarnvel::cli
