#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::cli {

// "-" alone is standard input, as for most tools; "./-" names a file called "-".
bool is_standard_input(std::string_view input);

// What the demuxer is given to open `input`: the input itself, or for "-" the URL of standard
// input.
std::string media_url_of(std::string_view input);

// Whether `input` is written as a URL: a scheme (a letter, then letters, digits, '+', '-' or
// '.'; two characters at least, so that "C:" stays a drive) and a colon, as in "http://host/a",
// "file:a.mkv" or "concat:a|b". A file whose name looks like that is "./name".
bool is_url(std::string_view input);

// Every local file that opening `input` may read: the path itself, the path inside a `file:`
// URL, the targets of wrapping protocols (async:, cache:, crypto:, subfile with its options,
// nested), each part of a concat: list, and each existing file that an image-sequence pattern
// (%d, %03d, %%) expands to. Errs on the side of too many: a name is listed whenever one
// reading of the input could open it, because the list only guards files against being written.
std::vector<std::filesystem::path> files_named_by(std::string_view input);

}  // namespace tarnvel::cli
