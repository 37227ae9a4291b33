#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "tarnvel/detect_error.h"

namespace tarnvel {

// Written, or the reason why not, which reads as the tool's message.
using OutputStatus = std::expected<void, DetectError>;

// Answers whether the user stopped the process meanwhile.
using StopCheck = std::function<bool()>;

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
// ("failed to create output file: ..." or "failed to flush output: ..."). A device or FIFO
// whose opening waited until after `stopped` turned true is not written.
OutputStatus write_output(const std::filesystem::path& target, std::string_view content,
                          const StopCheck& stopped);

// Whether write_output could create `target`, checked without a trace: the hidden file is
// created and removed again, a device or FIFO is only checked for write permission (opening a
// FIFO would wait for its reader). The error is write_output's "failed to create output file".
OutputStatus check_output(const std::filesystem::path& target);

// Creates `directory` (and its parents) when missing.
OutputStatus ensure_output_directory(const std::filesystem::path& directory);

}  // namespace tarnvel
