#pragma once

#include <string>
#include <string_view>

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

}  // namespace tarnvel::cli
