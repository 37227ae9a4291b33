/*
 * Decides where each input's result goes before anything is written, in a list indexed like the
 * inputs. A single output file takes precedence over an output directory; with neither, the
 * entries keep their default value.
 */
#include "tarnvel/output_targets.h"

#include <map>

namespace tarnvel::cli {

std::expected<OutputTargets, std::string> plan_output_targets(const CliOptions& options) {
  OutputTargets targets(options.inputs.size());
  if (options.output_file) {
    // front() requires at least one input.
    targets.front() = std::filesystem::path(*options.output_file);
    return targets;
  }
  if (!options.output_dir) return targets;

  const std::filesystem::path directory(*options.output_dir);
  std::map<std::string, std::size_t> owner_of_name;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    const std::string name = output_file_name(options.inputs[i], options.format);
    // Silently letting the second input replace the first one's file would lose a result.
    const auto [owner, inserted] = owner_of_name.try_emplace(name, i);
    // try_emplace keeps the first index: if inputs 0 and 2 share a name, owner->second is 0 when i
    // is 2.
    if (!inserted) {
      return std::unexpected("inputs '" + options.inputs[owner->second] + "' and '" +
                             options.inputs[i] + "' would both write '" +
                             (directory / name).string() + "'");
    }
    targets[i] = directory / name;
  }
  return targets;
}

}  // namespace tarnvel::cli
