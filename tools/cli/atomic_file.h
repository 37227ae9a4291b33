#pragma once

#include <filesystem>
#include <string_view>

#include "cli/tool_error.h"

namespace tarnvel::cli {

// Writes `content` to the output `target` the way its kind asks for:
// - a regular file (also behind symlinks, which are written through) is replaced atomically:
//   the text goes to a hidden file beside the link's final target, which keeps the old file's
//   mode and is renamed over it once complete, so readers see either the old file or the
//   complete new one. A new file gets mode 0666 less the umask;
// - the file that is standard output or standard error (/dev/stdout) is written through that
//   descriptor;
// - anything else that is not a directory (a character device, a FIFO) is opened and written
//   to directly, never replaced.
// On failure `target` is left as it was, nothing else is left behind, and the error says why
// ("failed to create output file: ..." or "failed to flush output: ...").
ToolStatus write_output(const std::filesystem::path& target, std::string_view content);

// Whether write_output could create `target`, checked without a trace: the hidden file is
// created and removed again, a device or FIFO is only checked for write permission (opening a
// FIFO would wait for its reader). The error is write_output's "failed to create output file".
ToolStatus check_output(const std::filesystem::path& target);

// Creates `directory` (and its parents) when missing.
ToolStatus ensure_output_directory(const std::filesystem::path& directory);

}  // namespace tarnvel::cli
