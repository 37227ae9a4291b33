#include "cli/output_targets.h"

#include <map>

#include "cli/input_files.h"
#include "output_formats/output_formats.h"

namespace tarnvel::cli {

// Replacing an input with its own cut list would destroy the video. Compared as files (device
// and inode, through symlinks and hard links), since one file has many spellings.
std::expected<void, std::string> check_not_an_input(
    const std::filesystem::path& target, const std::vector<std::filesystem::path>& input_files) {
  for (const std::filesystem::path& input : input_files) {
    std::error_code ignored;
    if (std::filesystem::equivalent(target, input, ignored)) {
      // Appended piecewise: g++ 12 gives a false -Wrestrict warning for "'" + string.
      std::string message = "'";
      message += target.string();
      message += "' is both an input and an output";
      return std::unexpected(std::move(message));
    }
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
  std::vector<std::filesystem::path> input_files;
  for (const std::string& input : options.inputs) {
    std::vector<std::filesystem::path> named = files_named_by(input);
    input_files.insert(input_files.end(), named.begin(), named.end());
  }
  for (const auto& target : targets) {
    if (!target) continue;
    if (auto checked = check_not_an_input(*target, input_files); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return targets;
}

}  // namespace tarnvel::cli
