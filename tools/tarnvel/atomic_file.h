#pragma once

#include <filesystem>
#include <string_view>

#include "common/errors.h"

namespace tarnvel::cli {

// Writes `content` to a new file beside `target`, then renames it over `target`, so readers
// see either the old file or the complete new one. On failure the temporary file is removed,
// `target` is untouched, and the error says why ("failed to create output file: ..." or
// "failed to flush output: ...").
Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

// Creates `directory` (and its parents) when missing.
Status ensure_output_directory(const std::filesystem::path& directory);

}  // namespace tarnvel::cli
