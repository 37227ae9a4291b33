#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/tool_error.h"
#include "output_files/file_identities.h"
#include "tarnvel/run_hooks.h"

namespace tarnvel::cli {

// The one place that decides whether the tool may write a file: every output (-o, each
// --output-dir file, the thumbnail page and each of its pictures) is checked and written here,
// compared as files (device and inode, through every spelling, symlink and hard link), never
// by name. A file counts as read when the inputs' names say a run may read it (before any run),
// or when a run reported opening it (RunHooks::opened), since no reading of names foresees
// everything a demuxer opens. No output replaces a read file, and no run reads a written one.
// Each file is checked again as it is written, since what a name is can change after the plan
// (a symlink that leads to another output): no output replaces a file another output created.
// Shared by every run at once.
class OutputGuard {
 public:
  // `writes_files`: some input's output goes to a file. Sources whose reads are out of sight
  // are then refused, since they could be reading one of those files.
  OutputGuard(const std::vector<std::string>& inputs, bool writes_files);

  // Before the runs: refused when `target` is a file the inputs name.
  std::expected<void, UsageError> check(const std::filesystem::path& target);

  // A run's OpenHook: records the file, or refuses the source with the usage error's text.
  std::expected<void, UsageError> note_opened(const OpenedSource& source);

  // Writes `content` to `target` (write_output) unless a run has read that file or another
  // output created it. The file a run opens after this is refused.
  std::expected<void, OutputFailure> write(const std::filesystem::path& target,
                                           std::string_view content);

 private:
  std::mutex mutex_;
  const bool writes_files_;
  FileIdentitySet read_;
  // Each file written (before and after its replacement), with the output name that wrote it.
  std::unordered_map<FileIdentity, std::filesystem::path, FileIdentityHash> written_;
  // Each file an output created, as it is after its replacement: a hard link of the file it
  // replaced is another file and stays writable.
  std::unordered_map<FileIdentity, std::filesystem::path, FileIdentityHash> created_;
};

}  // namespace tarnvel::cli
