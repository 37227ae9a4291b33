#pragma once

// The files `--output-dir` writes: one per input, named after the input, in the folder itself
// or (with --keep-folders) in the input's folder relative to the folder all inputs share. The
// tool and the Python package both plan with this, so a batch written by either has the same
// names.

#include <expected>
#include <string>
#include <vector>

#include "output_formats/output_formats.h"

namespace tarnvel {

// The file of each input, in input order, as UTF-8 names (as are the inputs and `directory`).
// The error is the usage message of two inputs whose
// files would be one file, however their folders are spelt (a symlinked folder is the folder
// it names): the second would silently replace the first's result.
std::expected<std::vector<std::string>, std::string> output_dir_files(
    const std::vector<std::string>& inputs, OutputFormat format, const std::string& directory,
    bool keep_folders);

}  // namespace tarnvel
