#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tarnvel::cli {

// Every local file that opening `input` may read: the path itself, the path inside a `file:`
// URL, the targets of wrapping protocols (async:, cache:, crypto:, subfile with its options,
// nested), each part of a concat: list, and each existing file that an image-sequence pattern
// (%d, %03d, %%) expands to. Errs on the side of too many: a name is listed whenever one
// reading of the input could open it, because the list only guards files against being written.
std::vector<std::filesystem::path> files_named_by(std::string_view input);

}  // namespace tarnvel::cli
