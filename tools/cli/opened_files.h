#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cli/tool_error.h"
#include "tarnvel/run_hooks.h"

namespace tarnvel::cli {

// The identity of the file `path` names, symlinks followed; nothing when there is none.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& file) const noexcept;
};
using FileIdentitySet = std::unordered_set<FileIdentity, FileIdentityHash>;

// The usage error of an output that is also an input.
std::string both_input_and_output(const std::filesystem::path& target);

// What the runs of one invocation have read and written, so that no output replaces a file a
// run read, and no run reads a file the invocation wrote. Predicting from the input names what
// a demuxer will open (cli/input_files.h) cannot be complete; the runs report what they did
// open (RunHooks::opened), and this is checked against that. Shared by every run at once.
class OpenedFiles {
 public:
  // `writes_files`: some input's output goes to a file. Sources whose reads are out of sight
  // are then refused, since they could be reading one of those files.
  explicit OpenedFiles(bool writes_files) : writes_files_(writes_files) {}

  // A run's OpenHook: records the file, or refuses the source with the usage error's text.
  std::expected<void, UsageError> note_opened(const OpenedSource& source);

  // Writes `content` to `target` (write_output) unless a run has opened that file. The file a
  // run opens after this is refused.
  std::expected<void, OutputFailure> write(const std::filesystem::path& target,
                                           std::string_view content);

 private:
  std::mutex mutex_;
  const bool writes_files_;
  FileIdentitySet opened_;
  // Each file written (before and after its replacement), with the output name that wrote it.
  std::unordered_map<FileIdentity, std::filesystem::path, FileIdentityHash> written_;
};

}  // namespace tarnvel::cli
